// The page's controller: the engine status, listing files, running a batch, and the five functions the
// program calls (window.App). Every name and message reaches the document as text, never as markup.

import { call, connect } from "./bridge";
import { FileList, type Row } from "./list";
import type { BatchSummary, Bridge, EngineStatus, FileEntry, OutputMode, PageApi } from "./types";
import { join_words, num, plural, size_text, summary_text } from "./words";

const NO_HOST_NOTE_MS = 4000;

function $(id: string): HTMLElement {
    const e = document.getElementById(id);
    if (!e) throw new Error(`the page lacks #${id}`);
    return e;
}

interface Batch {
    readonly ids: number[]; // in the order sent
    readonly members: Set<number>;
    readonly mode: OutputMode;
    finished: number;
    failed: number;
    active: Row | null;
    running: boolean; // false once it ended, was stopped, or could not start
}

export class Controller {
    private readonly bridge: Promise<Bridge>;
    private readonly list: FileList;
    private engine: EngineStatus | null = null;
    private batch: Batch | null = null;
    private picking = false;
    private drops_pending = 0; // drops seen by the page whose listing has not arrived yet
    private drag_depth = 0;
    private total_bytes = 0;
    private sticky_status = false; // the last batch's outcome stays on show until the list changes

    private readonly app = $("app");
    private readonly add_buttons = [$("add"), $("add-more")] as HTMLButtonElement[];
    private readonly clear_button = $("clear") as HTMLButtonElement;
    private readonly start_button = $("start") as HTMLButtonElement;
    private readonly stop_button = $("stop") as HTMLButtonElement;
    private readonly reveal_button = $("reveal") as HTMLButtonElement;
    private readonly status_text = $("status");
    private readonly overall = $("overall-fill");
    private readonly note = $("note");
    private readonly announce = $("announce");
    private readonly count_text = $("count");
    private readonly reading = [$("reading"), $("reading-more")];
    private readonly mode_inputs = Array.from(document.querySelectorAll<HTMLInputElement>('input[name="mode"]'));

    constructor(bridge: Promise<Bridge> = connect()) {
        this.bridge = bridge;
        this.list = new FileList($("list") as HTMLUListElement, (row) => this.remove(row));
        for (const b of this.add_buttons) b.addEventListener("click", () => this.pick());
        // The whole drop zone is one big "Add files" for the mouse; the button inside serves the keyboard.
        $("drop").addEventListener("click", (e) => {
            if (!(e.target as Element).closest("button")) this.pick();
        });
        this.clear_button.addEventListener("click", () => this.clear());
        this.start_button.addEventListener("click", () => this.start());
        this.stop_button.addEventListener("click", () => this.stop());
        this.reveal_button.addEventListener("click", () => this.reveal());
        $("engine-retry").addEventListener("click", () => this.check_engine());
        for (const input of this.mode_inputs) input.addEventListener("change", () => this.mode_changed());
        this.listen_for_drops();
        this.mode_changed();
        this.refresh();
        this.check_engine();
        this.warn_without_host();
    }

    // The functions the program calls. Unknown ids (rows removed meanwhile) are ignored.
    readonly api: PageApi = {
        addFiles: (entries) => this.files_added(entries),
        progress: (id, percent) => this.progress(id, percent),
        fileDone: (id) => this.file_done(id),
        fileError: (id, message) => this.file_error(id, message),
        allDone: (summary) => this.all_done(summary),
    };

    private get mode(): OutputMode {
        return this.mode_inputs.find((i) => i.checked)?.value === "next" ? "next" : "folder";
    }

    private get running(): boolean {
        return this.batch?.running ?? false;
    }

    // ---- engine -------------------------------------------------------------------------------------

    private async check_engine(): Promise<void> {
        const banner = $("engine-banner");
        const quiet = $("engine-status");
        try {
            const status = await call(this.bridge, "engine");
            this.engine =
                status && status.ok === true
                    ? { ok: true, path: String(status.path ?? "") }
                    : { ok: false, error: String((status as { error?: unknown })?.error ?? "ffmpeg status unknown") };
        } catch (e) {
            this.engine = { ok: false, error: (e as Error).message };
        }
        if (this.engine.ok) {
            banner.hidden = true;
            quiet.hidden = false;
            $("engine-path").textContent = this.engine.path;
            quiet.title = `ffmpeg: ${this.engine.path}`;
        } else {
            quiet.hidden = true;
            $("engine-error").textContent = this.engine.error;
            banner.hidden = false;
        }
        this.refresh();
    }

    private warn_without_host(): void {
        let connected = false;
        this.bridge.then(() => {
            connected = true;
            $("no-host").hidden = true;
        });
        setTimeout(() => {
            if (!connected) $("no-host").hidden = false;
        }, NO_HOST_NOTE_MS);
    }

    // ---- listing ------------------------------------------------------------------------------------

    private async pick(): Promise<void> {
        if (this.picking) return;
        this.picking = true;
        this.refresh();
        try {
            const entries = await call(this.bridge, "pick_files");
            this.add_entries(Array.isArray(entries) ? entries : [], false);
        } catch (e) {
            this.show_note(`Could not add the files: ${(e as Error).message}`, true);
        } finally {
            this.picking = false;
            this.refresh();
            // The big button goes away once the list has files: keep the keyboard on the small one.
            const focus = document.activeElement;
            if (this.list.size > 0 && (focus === this.add_buttons[0] || focus === document.body)) {
                this.add_buttons[1].focus();
            }
        }
    }

    private files_added(entries: FileEntry[]): void {
        // A listing from the window answers the oldest drop the page saw.
        if (this.drops_pending > 0) --this.drops_pending;
        this.add_entries(Array.isArray(entries) ? entries : [], true);
    }

    private add_entries(entries: FileEntry[], dropped: boolean): void {
        const rows = this.list.add(entries);
        if (rows.length > 0 && !this.running) this.sticky_status = false;
        for (const row of rows) if (Number.isFinite(row.entry.size)) this.total_bytes += row.entry.size;
        if (rows.length === 0 && dropped) {
            this.show_note("No audio files in what was dropped.", false);
        } else if (rows.length > 0) {
            this.clear_note();
            this.say(`${plural(rows.length, "file", "files")} added.`);
        }
        this.refresh();
    }

    private listen_for_drops(): void {
        // The window reads the dropped paths itself (the DOM's file list is empty in the app's web view)
        // and answers with App.addFiles; the page only shows that something is under way. The events are
        // never stopped, so the window's own listeners on the document see them too.
        const has_files = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
        document.addEventListener("dragenter", (e) => {
            if (!has_files(e)) return;
            e.preventDefault();
            ++this.drag_depth;
            this.app.classList.add("is-dragging");
        });
        document.addEventListener("dragover", (e) => {
            if (!has_files(e)) return;
            e.preventDefault();
            if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
        });
        document.addEventListener("dragleave", () => {
            if (this.drag_depth > 0 && --this.drag_depth === 0) this.app.classList.remove("is-dragging");
        });
        document.addEventListener("drop", (e) => {
            this.drag_depth = 0;
            this.app.classList.remove("is-dragging");
            if (!has_files(e)) return;
            e.preventDefault();
            ++this.drops_pending;
            this.refresh();
        });
    }

    private remove(row: Row): void {
        if (this.running && this.batch!.members.has(row.id) && row.state !== "done" && row.state !== "failed") {
            return; // still part of the running batch
        }
        const focus_was_in_list = this.list.has_focus();
        this.list.remove(row);
        if (!this.running) this.sticky_status = false;
        if (Number.isFinite(row.entry.size)) this.total_bytes -= row.entry.size;
        if (this.list.size === 0 && focus_was_in_list) this.add_buttons[0].focus();
        this.refresh();
    }

    private clear(): void {
        if (this.running) return;
        this.list.clear();
        this.total_bytes = 0;
        this.batch = null;
        this.sticky_status = false;
        this.reveal_button.hidden = true;
        this.clear_note();
        this.add_buttons[0].focus();
        this.refresh();
    }

    // ---- batch --------------------------------------------------------------------------------------

    private async start(): Promise<void> {
        if (this.running || !this.can_start()) return;
        const rows = Array.from(this.list.all()).filter((r) => r.state !== "done");
        const mode = this.mode;
        const ids = rows.map((r) => r.id);
        const batch: Batch = { ids, members: new Set(ids), mode, finished: 0, failed: 0, active: null, running: true };
        this.sticky_status = false;
        this.batch = batch;
        for (const row of rows) this.list.set_state(row, "queued");
        this.clear_note();
        this.say(`Started: ${plural(rows.length, "file", "files")}.`);
        this.refresh();
        try {
            await call(this.bridge, "start", rows.map((r) => ({ id: r.id, path: r.entry.path })), mode);
        } catch (e) {
            if (this.batch === batch) this.end_batch();
            this.show_note(`Could not start: ${(e as Error).message}`, true);
        }
    }

    private async stop(): Promise<void> {
        const batch = this.batch;
        if (!batch?.running) return;
        this.stop_button.disabled = true;
        try {
            await call(this.bridge, "cancel");
        } catch (e) {
            this.show_note(`Could not stop: ${(e as Error).message}`, true);
            this.refresh();
            return;
        }
        if (this.batch !== batch || !batch.running) return; // it ended meanwhile
        this.end_batch();
        const done = batch.finished - batch.failed;
        this.set_status(`Stopped after ${num(done)} of ${plural(batch.ids.length, "file", "files")}.`);
        this.sticky_status = true;
        this.say("Stopped.");
        this.reveal_button.hidden = done === 0;
    }

    // The batch is over: rows that did not finish can be started again.
    private end_batch(): void {
        const batch = this.batch;
        if (!batch) return;
        batch.running = false;
        batch.active = null;
        for (const id of batch.ids) {
            const row = this.list.get(id);
            if (row && (row.state === "queued" || row.state === "active")) this.list.set_state(row, "pending");
        }
        this.refresh();
    }

    private batch_row(id: unknown): Row | undefined {
        if (typeof id !== "number" || !this.batch) return undefined;
        const row = this.list.get(id);
        return row && this.batch.members.has(id) ? row : undefined;
    }

    private progress(id: number, percent: number): void {
        const row = this.batch_row(id);
        const batch = this.batch;
        if (!row || !batch?.running || row.state === "done" || row.state === "failed") return;
        const p = Math.max(0, Math.min(100, Math.round(Number(percent) || 0)));
        if (batch.active !== row) {
            batch.active = row;
            this.list.set_state(row, "active");
        }
        this.list.set_percent(row, p);
        this.show_progress(row, p);
    }

    private file_done(id: number): void {
        const row = this.batch_row(id);
        if (!row || row.state === "done" || row.state === "failed") return;
        this.list.set_state(row, "done");
        this.finished(row);
    }

    private file_error(id: number, message: string): void {
        const row = this.batch_row(id);
        if (!row || row.state === "done" || row.state === "failed") return;
        this.list.set_failed(row, String(message ?? ""));
        ++this.batch!.failed;
        this.finished(row);
    }

    private finished(row: Row): void {
        const batch = this.batch!;
        ++batch.finished;
        if (batch.active === row) batch.active = null;
        if (batch.running) this.show_progress(null, 0);
        else this.refresh();
    }

    private all_done(summary: BatchSummary): void {
        const batch = this.batch;
        const s: BatchSummary = {
            count: Number(summary?.count) || 0,
            converted: Number(summary?.converted) || 0,
            renamed: Number(summary?.renamed) || 0,
            failed: Number(summary?.failed) || 0,
            where: String(summary?.where ?? ""),
        };
        if (batch) this.end_batch();
        const text = summary_text(s);
        this.set_status(text, s.failed > 0 ? "bad" : "good");
        this.sticky_status = true;
        this.say(text);
        this.reveal_button.hidden = s.converted + s.renamed === 0;
        this.overall.style.transform = "scaleX(1)";
    }

    // The overall line: which file of how many, and its percent.
    private show_progress(row: Row | null, percent: number): void {
        const batch = this.batch!;
        const total = batch.ids.length;
        const current = row ?? batch.active;
        const parts: string[] = [];
        if (current) {
            const n = Math.min(total, batch.finished + 1);
            const of = `${num(n)} of ${num(total)}`;
            parts.push(current.rename ? `Renaming ${of}` : `Converting ${of} \u00b7 ${percent}%`);
        } else {
            parts.push(`${num(batch.finished)} of ${num(total)} finished`);
        }
        if (batch.failed > 0) parts.push(`${num(batch.failed)} failed`);
        this.set_status(parts.join(" \u00b7 "));
        const fraction = (batch.finished + (current && !current.rename ? percent / 100 : 0)) / Math.max(1, total);
        this.overall.style.transform = `scaleX(${Math.min(1, fraction)})`;
    }

    private async reveal(): Promise<void> {
        this.reveal_button.disabled = true;
        try {
            const shown = await call(this.bridge, "reveal");
            if (shown) this.clear_note();
            else {
                const where = this.batch?.mode === "next" ? "beside the original files" : 'in the "MP3" folder beside each original';
                this.show_note(`The file manager can't be opened from here. The converted files are ${where}.`, false);
            }
        } catch (e) {
            this.show_note(`Could not open the file manager: ${(e as Error).message}`, true);
        } finally {
            this.reveal_button.disabled = false;
        }
    }

    // ---- view ---------------------------------------------------------------------------------------

    private mode_changed(): void {
        this.list.ul.classList.toggle("mode-folder", this.mode === "folder");
    }

    private can_start(): boolean {
        if (this.engine && !this.engine.ok) return false;
        for (const row of this.list.all()) if (row.state !== "done") return true;
        return false;
    }

    // Everything that depends on the list's size and the batch's state, but not on any one row.
    private refresh(): void {
        const running = this.running;
        const count = this.list.size;
        const reading = this.picking || this.drops_pending > 0;
        this.app.classList.toggle("has-files", count > 0);
        this.app.classList.toggle("is-running", running);
        this.app.classList.toggle("is-settled", !running && this.sticky_status);
        this.app.classList.toggle("is-reading", reading);
        for (const r of this.reading) r.hidden = !reading;
        for (const b of this.add_buttons) b.disabled = this.picking;
        this.clear_button.disabled = running || count === 0;
        this.start_button.disabled = running || !this.can_start();
        this.start_button.hidden = running;
        this.stop_button.hidden = !running;
        this.stop_button.disabled = !running;
        for (const input of this.mode_inputs) input.disabled = running;
        if (running) this.reveal_button.hidden = true;
        this.start_button.title =
            this.engine && !this.engine.ok ? "ffmpeg is needed to convert: see the message above" : "";

        this.count_text.textContent = count ? `${plural(count, "file", "files")} \u00b7 ${size_text(this.total_bytes)}` : "";
        if (!running && !this.sticky_status) this.set_status(this.idle_text());
    }

    private idle_text(): string {
        let convert = 0;
        let rename = 0;
        for (const row of this.list.all()) {
            if (row.state === "done") continue;
            if (row.rename) ++rename;
            else ++convert;
        }
        if (convert + rename === 0) return this.list.size ? "Everything in the list is done." : "";
        if (this.engine && !this.engine.ok) return "ffmpeg is needed first: see the message above.";
        const bits: string[] = [];
        if (convert) bits.push(`${num(convert)} to convert`);
        if (rename) bits.push(`${num(rename)} to rename`);
        return `Ready: ${join_words(bits)}.`;
    }

    private set_status(text: string, tone: "" | "good" | "bad" = ""): void {
        this.status_text.textContent = text;
        this.status_text.dataset.tone = tone;
    }

    private show_note(text: string, error: boolean): void {
        this.note.textContent = text;
        this.note.dataset.tone = error ? "bad" : "";
        this.note.hidden = false;
    }

    private clear_note(): void {
        this.note.hidden = true;
        this.note.textContent = "";
    }

    // For screen readers: short messages about what just happened (never per-percent progress).
    private say(text: string): void {
        this.announce.textContent = text;
    }
}
