// Start and Stop, the batch's choices (choices.ts) and "Use all N cores" (kept by the program between
// runs), the summary when the program says the batch is over, and what follows it: "Show in file
// manager", "Undo this batch", the failed rows alone, the log. One batch at a time. Start says what it will
// do; Stop takes the focus while a batch runs, and Escape stops it too.
//
// One press, one batch: a key held on Start (or Ctrl+Enter held) starts once, and Stop takes the focus only
// once the key is up, so the key's repeats never reach it; Stop needs a press of its own. A stop asked for
// before the program has answered the start waits for that answer, so the stop never overtakes the start.
//
// "Undo this batch" (after a batch, also a stopped one): the program takes
// the batch back (renamed MP3s get their old names, results go to the trash) and says per file what it
// did; files taken back can be started again, the others say why they were left alone. An undo of one of
// this run's batches made elsewhere (velmora-cli, the Batches view) reaches the rows the same way.

import type { History } from "../edits/history";
import { call } from "../host/bridge";
import type { BatchItem, BatchSummary, Bridge, OutputMode, PageSettings, UndoReport, WatchOptions } from "../host/types";
import type { FileList } from "../list/list";
import { under_watch, type Row } from "../list/rows";
import { $ } from "../shell/dom";
import type { Engine } from "../shell/engine";
import type { Presses } from "../shell/presses";
import type { Status } from "../shell/status";
import { num, plural, start_label, summary_text, summary_tone } from "../shell/words";
import { Batch, TITLE } from "./batch";
import { apply_undo } from "./batches";
import { Choices } from "./choices";

export class BatchControls {
    private batch: Batch | null = null; // the last one, kept after it ends for its output choice
    private readonly start_button = $("start") as HTMLButtonElement;
    private readonly stop_button = $("stop") as HTMLButtonElement;
    private readonly reveal_button = $("reveal") as HTMLButtonElement;
    private readonly undo_button = $("undo-batch") as HTMLButtonElement;
    private undo_members = new Set<number>(); // the rows of the batch "Undo this batch" takes back
    private readonly failed_button = $("show-failed") as HTMLButtonElement;
    private readonly log_button = $("open-log") as HTMLButtonElement;
    private readonly overall = $("overall-fill");
    private readonly choices: Choices;
    private readonly cores_box = $("cores");
    private readonly all_cores = $("all-cores") as HTMLInputElement;
    private cores = 1; // what the program may use at once; the toggle shows only for more than one
    private cores_touched = false;
    private starting: Promise<unknown> | null = null; // the start call, until the program has answered it
    private readonly mode_listeners: (() => void)[] = [];
    // What the program keeps for the page, once it has arrived and the batch's choices follow it (null:
    // nothing kept, or the settings could not be read).
    readonly kept: Promise<PageSettings | null>;

    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly list: FileList,
        private readonly engine: Engine,
        private readonly status: Status,
        private readonly history: History,
        private readonly presses: Presses,
        private readonly refresh: () => void,
    ) {
        presses.guard(this.start_button);
        presses.guard(this.stop_button);
        this.start_button.addEventListener("click", () => this.start());
        this.undo_button.addEventListener("click", () => void this.undo());
        this.stop_button.addEventListener("click", () => this.stop());
        this.reveal_button.addEventListener("click", () => this.reveal());
        this.failed_button.addEventListener("click", () => {
            list.show_failed(!list.showing_failed);
            refresh();
        });
        this.log_button.addEventListener("click", () => this.show_log());
        this.choices = new Choices(bridge, status, (settings) => this.save(settings), () => this.mode_changed());
        this.all_cores.addEventListener("change", () => {
            this.cores_touched = true;
            void this.save({ jobs: this.jobs });
        });
        this.mode_changed();
        void this.load_cores();
        this.kept = this.load_settings();
    }

    get running(): boolean {
        return this.batch?.running ?? false;
    }

    holds(row: Row): boolean {
        return this.batch?.holds(row) ?? false;
    }

    // The list was cleared: the last batch's results went with it.
    forget(): void {
        this.batch = null;
        this.reveal_button.hidden = true;
    }

    progress(id: number, percent: number): void {
        this.batch?.progress(id, percent);
    }

    file_done(id: number): void {
        this.batch?.file_done(id);
    }

    file_error(id: number, message: string): void {
        this.batch?.file_error(id, message);
    }

    file_note(id: number, text: string): void {
        this.batch?.file_note(id, text);
    }

    scrolled(): void {
        if (this.running) this.batch!.scrolled();
    }

    all_done(summary: BatchSummary): void {
        const s: BatchSummary = {
            count: Number(summary?.count) || 0,
            converted: Number(summary?.converted) || 0,
            renamed: Number(summary?.renamed) || 0,
            failed: Number(summary?.failed) || 0,
            where: String(summary?.where ?? ""),
            mode: summary?.mode === "folder" || summary?.mode === "into" ? summary.mode : "next",
            folderName: String(summary?.folderName ?? ""),
        };
        const stop_had_focus = document.activeElement === this.stop_button;
        const batch = this.batch;
        batch?.end();
        if (batch) void this.place_results(batch);
        const text = summary_text(s, batch?.destination());
        this.status.set(text, summary_tone(s));
        this.status.sticky = true;
        this.status.say(text);
        this.reveal_button.hidden = s.converted + s.renamed === 0;
        this.offer_undo(s.converted + s.renamed > 0);
        this.overall.style.transform = "scaleX(1)";
        document.title = TITLE;
        this.refresh();
        if (stop_had_focus) this.focus_after_batch();
    }

    render(): void {
        const running = this.running;
        this.start_button.disabled = running || !this.can_start();
        this.start_button.hidden = running;
        this.start_button.textContent = this.label();
        this.stop_button.hidden = !running;
        this.stop_button.disabled = !running;
        this.choices.render(running);
        this.all_cores.disabled = running;
        if (running) {
            this.reveal_button.hidden = true;
            this.undo_button.hidden = true;
        }
        const failed = !running && this.list.all().some((r) => r.state === "failed");
        this.failed_button.hidden = !failed;
        const only = this.list.showing_failed;
        this.failed_button.textContent = only ? "Show all files" : "Show failed only";
        this.failed_button.setAttribute("aria-pressed", String(only));
        this.log_button.hidden = !failed;
    }

    // Ctrl+Enter: what Start would do, when it can.
    start_by_key(): boolean {
        if (this.running || this.start_button.disabled) return false;
        void this.start();
        return true;
    }

    // Escape while a batch runs.
    stop_by_key(): boolean {
        if (!this.running || this.stop_button.disabled) return false;
        void this.stop();
        return true;
    }

    get mode(): OutputMode {
        return this.choices.mode;
    }

    // What a watch started now takes from the batch's choices: where the results go, what they carry, files
    // at once.
    watch_options(): WatchOptions {
        return { mode: this.mode, jobs: this.jobs, ...(this.choices.start_options() ?? {}) };
    }

    // What stands before the new names of converted files ("MP3/").
    get dir(): string {
        return this.choices.dir;
    }

    // Files at once: every core when the user chose so, else one.
    get jobs(): number {
        return this.cores > 1 && this.all_cores.checked ? this.cores : 1;
    }

    // `listener` runs each time the output choice (or the folder of "into") changes.
    on_mode_change(listener: () => void): void {
        this.mode_listeners.push(listener);
    }

    private mode_changed(): void {
        // What stands before the pending rows' new names follows the output choice, and their room with it.
        this.list.set_dir(this.choices.dir);
        for (const listener of this.mode_listeners) listener();
    }

    // The rows Start would send: everything not done, except MP3s already named right and the files the
    // watch is converting.
    private targets(): Row[] {
        return this.list.all().filter((r) => r.state !== "done" && !r.keeps_name && !under_watch(r));
    }

    private label(): string {
        const c = { fresh: 0, left: 0, failed: 0, converts: 0, renames: 0 };
        for (const r of this.list.all()) {
            if (r.state === "done" || r.keeps_name || under_watch(r)) continue;
            if (r.state === "failed") {
                ++c.failed;
                continue;
            }
            if (r.left_over) ++c.left;
            else ++c.fresh;
            if (r.rename) ++c.renames;
            else ++c.converts;
        }
        return start_label(c);
    }

    private can_start(): boolean {
        if (this.engine.missing) return false;
        return this.list.all().some((r) => r.state !== "done" && !r.keeps_name && !under_watch(r));
    }

    private async start(): Promise<void> {
        if (this.running || !this.can_start()) return;
        if (this.list.showing_failed) this.list.show_failed(false);
        const rows = this.targets();
        const mode = this.mode;
        const options = this.choices.start_options();
        const batch = new Batch(rows, mode, this.choices.dir, this.choices.folder_name, this.list, this.status, this.refresh);
        this.status.sticky = false;
        this.batch = batch;
        for (const row of rows) this.list.set_state(row, "queued");
        this.status.clear_note();
        this.status.say(`Started: ${plural(rows.length, "file", "files")}.`);
        // The names edited so far are the batch's now: taking them back afterwards would rename nothing.
        this.history.forget();
        this.undo_members = new Set(batch.members);
        const focused = document.activeElement;
        this.refresh();
        // Not while the key that started it is down: its repeats would press Stop. Start, hidden meanwhile,
        // leaves the focus on the page itself.
        this.presses.after_release(() => {
            const now = document.activeElement;
            const lost = now === document.body || !now;
            if (this.batch === batch && batch.running) {
                if (lost || now === focused) this.stop_button.focus();
            } else if (lost) {
                this.focus_after_batch(); // a batch that ended before the key was up
            }
        });
        const items = rows.map((r) => {
            const item: BatchItem = { id: r.id, path: r.entry.path };
            if (r.edit?.artist) item.artist = r.edit.artist;
            if (r.edit?.title) item.title = r.edit.title;
            if (r.edit && r.edit.labels !== null) item.labels = r.edit.labels;
            return item;
        });
        try {
            // Only what says something is sent: one file at a time with nothing chosen beyond the mode is
            // start(items, mode).
            const jobs = this.jobs;
            const started = options
                ? call(this.bridge, "start", items, mode, jobs, options)
                : jobs > 1
                  ? call(this.bridge, "start", items, mode, jobs)
                  : call(this.bridge, "start", items, mode);
            this.starting = started;
            await started.finally(() => {
                if (this.starting === started) this.starting = null;
            });
        } catch (e) {
            const stop_had_focus = document.activeElement === this.stop_button;
            if (this.batch === batch) batch.end(false);
            this.status.show_note(`Could not start: ${(e as Error).message}`, true);
            if (stop_had_focus) this.focus_after_batch();
        }
    }

    private async stop(): Promise<void> {
        const batch = this.batch;
        if (!batch?.running) return;
        // Disabling the button takes the focus away from it: remember where it was.
        const stop_had_focus = document.activeElement === this.stop_button;
        this.stop_button.disabled = true;
        // The program runs each call on a thread of its own: a cancel sent now could be done before the
        // start, and stop nothing.
        if (this.starting) await this.starting.catch(() => {});
        if (this.batch !== batch || !batch.running) return; // it could not start, or ended meanwhile
        try {
            await call(this.bridge, "cancel");
        } catch (e) {
            this.status.show_note(`Could not stop: ${(e as Error).message}`, true);
            this.refresh();
            return;
        }
        if (this.batch !== batch || !batch.running) return; // it ended meanwhile
        batch.end();
        void this.place_results(batch);
        const done = batch.finished - batch.failed;
        this.status.set(`Stopped after ${num(done)} of ${plural(batch.count, "file", "files")}.`);
        this.status.sticky = true;
        this.status.say("Stopped.");
        this.reveal_button.hidden = done === 0;
        this.offer_undo(done > 0);
        this.refresh();
        if (stop_had_focus || document.activeElement === document.body) this.focus_after_batch();
    }

    private offer_undo(changed: boolean): void {
        this.undo_button.hidden = !changed;
        this.undo_button.disabled = false;
    }

    // "Undo this batch": the program's report, row by row, and its summary.
    private async undo(): Promise<void> {
        if (this.running) return;
        const had_focus = document.activeElement === this.undo_button;
        this.undo_button.disabled = true;
        let report: UndoReport;
        try {
            report = await call(this.bridge, "undo_batch");
        } catch (e) {
            this.undo_button.disabled = false;
            this.status.show_note(`Could not undo the batch: ${(e as Error).message}`, true);
            return;
        }
        this.undone(report, this.undo_members);
        this.undo_button.hidden = true;
        this.reveal_button.hidden = true;
        if (had_focus) this.focus_after_batch();
    }

    // An undo of one of this run's batches, asked for here or made elsewhere (App.batchUndone): its rows
    // (of `only` those ids, when given) and, unless a batch runs, its summary in the status line. An undo
    // that took back the last batch's files leaves nothing to undo or show of it.
    undone(report: UndoReport, only?: ReadonlySet<number>): void {
        const touched = apply_undo(this.list, report, only);
        if (touched.some((row) => this.undo_members.has(row.id))) {
            this.undo_button.hidden = true;
            this.reveal_button.hidden = true;
        }
        if (!this.running) {
            const summary = String(report?.summary ?? "");
            this.status.set(summary, Number(report?.left) > 0 ? "mixed" : "good");
            this.status.sticky = true;
            this.status.say(summary);
        }
        this.refresh();
        this.after_undo();
    }

    // Told once an undo's report has reached the rows.
    after_undo: () => void = () => {};

    // Stop has gone: the keyboard goes on from Start, or what else is there.
    private focus_after_batch(): void {
        for (const b of [this.start_button, this.reveal_button, $("add-more") as HTMLButtonElement]) {
            if (!b.hidden && !b.disabled) return b.focus();
        }
    }

    // Where the program put each finished file of the batch (until it says, or when it cannot: where the
    // batch's choice put them, with the names the page gave them).
    private async place_results(batch: Batch): Promise<void> {
        try {
            const results = await call(this.bridge, "results");
            if (Array.isArray(results)) batch.placed(results);
        } catch {
            // Not worth a word: the rows keep what the page knows.
        }
    }

    private async reveal(): Promise<void> {
        this.reveal_button.disabled = true;
        try {
            const shown = await call(this.bridge, "reveal");
            if (shown) this.status.clear_note();
            else {
                const mode = this.batch?.mode;
                const where =
                    mode === "next"
                        ? "beside the original files"
                        : mode === "into"
                          ? `in ${this.choices.folder}`
                          : 'in the "MP3" folder beside each original';
                this.status.show_note(`The file manager can't be opened from here. The converted files are ${where}.`, false);
            }
        } catch (e) {
            this.status.show_note(`Could not open the file manager: ${(e as Error).message}`, true);
        } finally {
            this.reveal_button.disabled = false;
        }
    }

    private async show_log(): Promise<void> {
        this.log_button.disabled = true;
        try {
            const shown = await call(this.bridge, "show_log");
            if (shown) this.status.clear_note();
            else this.status.show_note("The log can't be opened from here.", false);
        } catch (e) {
            this.status.show_note(`Could not open the log: ${(e as Error).message}`, true);
        } finally {
            this.log_button.disabled = false;
            this.refresh();
        }
    }

    // How many cores the program may use. The toggle stays hidden with one (and when the call fails).
    private async load_cores(): Promise<void> {
        let cores: unknown;
        try {
            cores = await call(this.bridge, "cores");
        } catch {
            return;
        }
        if (typeof cores !== "number" || !Number.isInteger(cores) || cores < 2) return;
        this.cores = cores;
        $("cores-text").textContent = `Use all ${num(cores)} cores`;
        this.cores_box.hidden = false;
    }

    // The batch's choices and the files at once of the last run, as the program keeps them. Without them
    // (none kept yet, or they could not be read) the page starts with its defaults.
    private async load_settings(): Promise<PageSettings | null> {
        let kept: unknown;
        try {
            kept = await call(this.bridge, "settings");
        } catch {
            return null;
        }
        if (!kept || typeof kept !== "object") return null;
        const { jobs } = kept as { jobs?: unknown };
        if (typeof jobs === "number" && !this.cores_touched && !this.running) this.all_cores.checked = jobs > 1;
        this.choices.apply(kept as PageSettings, this.running);
        return kept as PageSettings;
    }

    private async save(settings: PageSettings): Promise<void> {
        try {
            await call(this.bridge, "save_settings", settings);
        } catch {
            // Not worth a word: the choice still holds for this run.
        }
    }
}
