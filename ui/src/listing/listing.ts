// Listing files: "Add files…" (the program's file picker, also Ctrl+O), "Add folder…" (also
// Ctrl+Shift+O), drops on the window, removing rows and clearing the list. A path already in the list is
// not added again; the page says how many were skipped. A file named by the user before, removed and added
// again, gets its name back (KeptEdits). While a listing is awaited the page says that
// files are being read.
//
// The page watches the program's listings: rows come in chunks as the files are read ("Reading 37 of
// 2,000…"), and Cancel (or Escape, when no batch runs) stops them, keeping the rows added. A drop the
// program lists before the page has asked it for live drops (live_drops) comes as one App.addFiles.

import type { BatchControls } from "../batch/controls";
import type { History } from "../edits/history";
import type { KeptEdits } from "../edits/kept_edits";
import { call } from "../host/bridge";
import type { Bridge, FileEntry, ListingOutcome } from "../host/types";
import { Origin } from "../list/folders";
import type { FileList } from "../list/list";
import type { Row } from "../list/rows";
import { $ } from "../shell/dom";
import type { Status } from "../shell/status";
import { plural, size_text } from "../shell/words";
import { Readings, added_words, type AddedWords } from "./reading";

export class Listing {
    private picking = false;
    private drops_pending = 0; // drops seen by the page whose listing has not arrived yet
    private drag_depth = 0;
    private readonly app = $("app");
    private readonly add_buttons = [$("add"), $("add-more")] as HTMLButtonElement[];
    private readonly folder_buttons = [$("add-folder"), $("add-folder-more")] as HTMLButtonElement[];
    private readonly clear_button = $("clear") as HTMLButtonElement;
    private readonly count_text = $("count");
    private readonly reading_notes = [$("reading"), $("reading-more")];
    private readonly reading_texts = [$("reading-text"), $("reading-text-more")];
    private readonly cancel_buttons = [$("reading-cancel"), $("reading-cancel-more")] as HTMLButtonElement[];
    private readonly readings = new Readings();
    private live_drops = false; // the program lists drops live: their rows, not the page, say so
    private readonly cancelled = new Set<number>(); // listings asked to stop, until they end
    private readonly origins = new Map<number, Origin>(); // of the listings watched, until they end

    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly list: FileList,
        private readonly batches: BatchControls,
        private readonly status: Status,
        private readonly history: History,
        private readonly refresh: () => void,
        private readonly kept_edits: KeptEdits,
    ) {
        for (const b of this.add_buttons) b.addEventListener("click", () => this.pick("pick_files"));
        for (const b of this.folder_buttons) b.addEventListener("click", () => this.pick("pick_folder"));
        // The whole drop zone is one big "Add files" for the mouse; the button inside serves the keyboard.
        $("drop").addEventListener("click", (e) => {
            if (!(e.target as Element).closest("button")) this.pick("pick_files");
        });
        this.clear_button.addEventListener("click", () => this.clear());
        for (const b of this.cancel_buttons) b.addEventListener("click", () => this.cancel_reading());
        void this.watch_drops();
        this.listen_for_drops();
    }

    get reading(): boolean {
        return this.picking || this.drops_pending > 0 || this.readings.active;
    }

    render(running: boolean): void {
        const count = this.list.size;
        for (const r of this.reading_notes) r.hidden = !this.reading;
        const text = this.readings.text();
        for (const t of this.reading_texts) if (t.textContent !== text) t.textContent = text;
        const left = this.readings.ids().some((id) => !this.cancelled.has(id));
        for (const b of this.cancel_buttons) {
            b.hidden = !this.readings.active;
            b.disabled = !left;
        }
        for (const b of this.add_buttons) b.disabled = this.picking;
        for (const b of this.folder_buttons) b.disabled = this.picking;
        this.clear_button.disabled = running || count === 0;
        let bytes = 0;
        if (count) for (const row of this.list.all()) if (Number.isFinite(row.entry.size)) bytes += row.entry.size;
        const counted = count ? `${plural(count, "file", "files")} \u00b7 ${size_text(bytes)}` : "";
        if (this.count_text.textContent !== counted) this.count_text.textContent = counted;
    }

    // A listing from the window (App.addFiles) answers the oldest drop the page saw.
    files_added(entries: FileEntry[]): void {
        if (this.drops_pending > 0) --this.drops_pending;
        const { added, skipped, kept } = this.add_rows(Array.isArray(entries) ? entries : []);
        this.tell(added_words(added, skipped, true, undefined, kept));
        this.refresh();
    }

    // App.listingStarted: the program has begun reading a drop or a dialog's choice.
    listing_started(id: number, source: string): void {
        const was_reading = this.readings.active;
        const dropped = source === "drop";
        // The drop this listing answers need not be shown as awaited any more (the page may have seen it
        // before it knew that the program lists drops live).
        if (dropped && this.drops_pending > 0) --this.drops_pending;
        if (!this.readings.begin(id, dropped ? "drop" : "pick")) return;
        if (!was_reading) this.status.say("Reading files\u2026");
        this.refresh();
    }

    // App.listingRows: the next rows of a listing, in order, with how far it has come.
    listing_rows(id: number, entries: FileEntry[], read: number, total: number): void {
        const r = this.readings.begin(id);
        if (!r) return;
        r.read = Number(read) || 0;
        r.total = Number.isFinite(Number(total)) ? Number(total) : null;
        let origin = this.origins.get(id);
        if (!origin) this.origins.set(id, (origin = new Origin()));
        const { added, skipped, kept } = this.add_rows(Array.isArray(entries) ? entries : [], origin);
        r.added += added;
        r.skipped += skipped;
        r.kept += kept;
        this.refresh();
        if (r.source === "pick") this.keep_focus();
    }

    // App.listingDone: the listing is over, finished, stopped or failed; its rows stay.
    listing_done(id: number, outcome: ListingOutcome): void {
        const r = this.readings.end(id);
        this.cancelled.delete(id);
        this.origins.delete(id);
        const o: ListingOutcome = {
            read: Number(outcome?.read) || 0,
            total: outcome?.total ?? null,
            stopped: outcome?.stopped === true,
            error: typeof outcome?.error === "string" ? outcome.error : null,
        };
        this.tell(added_words(r.added, r.skipped, r.source === "drop", o, r.kept));
        this.refresh();
    }

    // Cancel beside the reading note, or Escape when no batch runs: stops every listing under way.
    cancel_reading(): boolean {
        const ids = this.readings.ids().filter((id) => !this.cancelled.has(id));
        if (ids.length === 0) return false;
        for (const id of ids) {
            this.cancelled.add(id);
            // A listing over meanwhile answers false; one the program cannot stop ends by itself.
            call(this.bridge, "cancel_listing", id).catch(() => undefined);
        }
        this.refresh();
        return true;
    }

    // Removes the rows that the running batch does not hold: one step of the list's history, with a note
    // that offers to take it back.
    remove(rows: readonly Row[]): void {
        const going = rows.filter((r) => !this.batches.holds(r));
        if (going.length === 0) return;
        const focus_was_in_list = this.list.has_focus();
        let placed = this.list.remove(going);
        if (!this.batches.running) this.status.sticky = false;
        const what = going.length === 1 ? `${going[0].entry.name} removed from the list` : `${plural(going.length, "file", "files")} removed from the list`;
        this.record(what, () => (placed = this.list.remove(placed.map((p) => p.row))), () => this.list.restore(placed));
        if (this.list.size === 0 && focus_was_in_list) this.add_buttons[0].focus();
        this.refresh();
    }

    private clear(): void {
        if (this.batches.running) return;
        let placed = this.list.clear();
        this.batches.forget();
        this.status.sticky = false;
        this.record(
            `List cleared (${plural(placed.length, "file", "files")})`,
            () => (placed = this.list.clear()),
            () => this.list.restore(placed),
        );
        this.add_buttons[0].focus();
        this.refresh();
    }

    // A removal as a step of the history, and the note that offers to undo it.
    private record(what: string, redo: () => void, undo: () => void): void {
        const step = {
            what,
            undo: () => {
                undo();
                this.refresh();
            },
            redo: () => {
                redo();
                this.refresh();
            },
        };
        this.history.record(step);
        this.status.show_note(`${what}.`, false, {
            label: "Undo",
            run: () => {
                if (!this.history.is_last(step)) return;
                this.history.undo();
                this.status.say(`Undone: ${what}.`);
            },
        });
    }

    // Ctrl+O (Cmd+O): add files; with Shift, a folder.
    shortcut(e: KeyboardEvent): boolean {
        if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "o") return false;
        void this.pick(e.shiftKey ? "pick_folder" : "pick_files");
        return true;
    }

    private async pick(op: "pick_files" | "pick_folder"): Promise<void> {
        if (this.picking) return;
        this.picking = true;
        this.refresh();
        try {
            // The listing's id (null: the dialog was dismissed); its rows follow, some may have come already.
            const id = await call(this.bridge, op, { live: true });
            if (typeof id === "number") this.readings.begin(id, "pick");
        } catch (e) {
            this.status.show_note(`Could not add the ${op === "pick_files" ? "files" : "folder"}: ${(e as Error).message}`, true);
        } finally {
            this.picking = false;
            this.refresh();
            this.keep_focus();
        }
    }

    // The big buttons go away once the list has files: keep the keyboard on the small ones.
    private keep_focus(): void {
        if (this.list.size === 0) return;
        const focus = document.activeElement;
        if (focus === document.body || focus === this.add_buttons[0]) {
            this.add_buttons[1].focus();
        } else if (focus === this.folder_buttons[0]) {
            this.folder_buttons[1].focus();
        }
    }

    // Rows for the entries of one listing, paths already listed skipped; how many of each.
    // Files the user named before that come again get those names back.
    private add_rows(entries: FileEntry[], origin = new Origin()): { added: number; skipped: number; kept: number } {
        // Rows of the listing shown already show their folders from where the origin has moved to.
        const paths = entries.map((e) => (e && typeof e === "object" ? e.path : undefined));
        const moved = origin.take(paths.filter((p): p is string => typeof p === "string" && p !== ""));
        let kept = 0;
        const { added: rows, skipped } = this.list.add(entries, origin, (row) => {
            const edit = this.kept_edits.recall(row.entry.identity, row.parts);
            if (edit) ++kept;
            return edit;
        });
        if (moved) this.list.refit();
        if (rows.length > 0 && !this.batches.running) this.status.sticky = false;
        return { added: rows.length, skipped, kept };
    }

    private tell(words: AddedWords): void {
        if (words.note === null) this.status.clear_note();
        else if (words.note !== undefined) this.status.show_note(words.note, words.error);
        if (words.say) this.status.say(words.say);
    }

    // Asks the program to list drops live; until it has answered, a drop comes as one App.addFiles.
    private async watch_drops(): Promise<void> {
        try {
            this.live_drops = (await call(this.bridge, "live_drops")) === true;
        } catch {
            // Drops go on coming whole.
        }
    }

    private listen_for_drops(): void {
        // The window reads the dropped paths itself (the DOM's file list is empty in the app's web view)
        // and answers with App.addFiles; the page only shows that something is under way. The events are
        // never stopped, so the window's own listeners on the document see them too.
        const types = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []);
        const has_files = (e: DragEvent) => types(e).includes("Files");
        // WebKitGTK offers files dragged in from the desktop as a list of URIs, never as "Files".
        const brings_files = (e: DragEvent) => has_files(e) || types(e).includes("text/uri-list");
        document.addEventListener("dragenter", (e) => {
            if (!brings_files(e)) return;
            e.preventDefault();
            ++this.drag_depth;
            this.app.classList.add("is-dragging");
        });
        document.addEventListener("dragover", (e) => {
            if (!brings_files(e)) return;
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
            // A live listing shows itself; the program's listingStarted may even come before this event.
            if (this.live_drops) return;
            ++this.drops_pending;
            this.refresh();
        });
    }
}
