// Listing files: "Add files…" (the program's file picker, also Ctrl+O), "Add folder…" (when the
// program offers it, also Ctrl+Shift+O), drops on the window, removing rows and clearing the list. A
// path already in the list is not added again; the page says how many were skipped. While a listing is
// awaited the page says that files are being read.

import { Unsupported, call, offers } from "./bridge";
import type { BatchControls } from "./controls";
import { $ } from "./dom";
import type { FileList, Row } from "./list";
import type { Status } from "./status";
import type { Bridge, FileEntry } from "./types";
import { plural, size_text } from "./words";

export class Listing {
    private picking = false;
    private drops_pending = 0; // drops seen by the page whose listing has not arrived yet
    private drag_depth = 0;
    private total_bytes = 0;
    private readonly app = $("app");
    private readonly add_buttons = [$("add"), $("add-more")] as HTMLButtonElement[];
    private readonly folder_buttons = [$("add-folder"), $("add-folder-more")] as HTMLButtonElement[];
    private has_folders = false;
    private readonly clear_button = $("clear") as HTMLButtonElement;
    private readonly count_text = $("count");
    private readonly reading_notes = [$("reading"), $("reading-more")];

    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly list: FileList,
        private readonly batches: BatchControls,
        private readonly status: Status,
        private readonly refresh: () => void,
    ) {
        for (const b of this.add_buttons) b.addEventListener("click", () => this.pick("pick_files"));
        for (const b of this.folder_buttons) b.addEventListener("click", () => this.pick("pick_folder"));
        // The whole drop zone is one big "Add files" for the mouse; the button inside serves the keyboard.
        $("drop").addEventListener("click", (e) => {
            if (!(e.target as Element).closest("button")) this.pick("pick_files");
        });
        void offers(bridge, "pick_folder").then((yes) => {
            this.has_folders = yes;
            refresh();
        });
        this.clear_button.addEventListener("click", () => this.clear());
        this.listen_for_drops();
    }

    get reading(): boolean {
        return this.picking || this.drops_pending > 0;
    }

    render(running: boolean): void {
        const count = this.list.size;
        for (const r of this.reading_notes) r.hidden = !this.reading;
        for (const b of this.add_buttons) b.disabled = this.picking;
        for (const b of this.folder_buttons) {
            b.disabled = this.picking;
            b.hidden = !this.has_folders;
        }
        this.clear_button.disabled = running || count === 0;
        this.count_text.textContent = count ? `${plural(count, "file", "files")} \u00b7 ${size_text(this.total_bytes)}` : "";
    }

    // A listing from the window (App.addFiles) answers the oldest drop the page saw.
    files_added(entries: FileEntry[]): void {
        if (this.drops_pending > 0) --this.drops_pending;
        this.add_entries(Array.isArray(entries) ? entries : [], true);
    }

    remove(row: Row): void {
        if (this.batches.holds(row)) return;
        const focus_was_in_list = this.list.has_focus();
        this.list.remove(row);
        if (!this.batches.running) this.status.sticky = false;
        if (Number.isFinite(row.entry.size)) this.total_bytes -= row.entry.size;
        if (this.list.size === 0 && focus_was_in_list) this.add_buttons[0].focus();
        this.refresh();
    }

    private clear(): void {
        if (this.batches.running) return;
        this.list.clear();
        this.total_bytes = 0;
        this.batches.forget();
        this.status.sticky = false;
        this.status.clear_note();
        this.add_buttons[0].focus();
        this.refresh();
    }

    // Ctrl+O (Cmd+O): add files; with Shift, a folder.
    shortcut(e: KeyboardEvent): boolean {
        if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "o") return false;
        void this.pick(e.shiftKey && this.has_folders ? "pick_folder" : "pick_files");
        return true;
    }

    private async pick(op: "pick_files" | "pick_folder"): Promise<void> {
        if (this.picking) return;
        this.picking = true;
        this.refresh();
        try {
            const entries = await call(this.bridge, op);
            this.add_entries(Array.isArray(entries) ? entries : [], false);
        } catch (e) {
            if (e instanceof Unsupported && op === "pick_folder") this.has_folders = false;
            else this.status.show_note(`Could not add the ${op === "pick_files" ? "files" : "folder"}: ${(e as Error).message}`, true);
        } finally {
            this.picking = false;
            this.refresh();
            // The big button goes away once the list has files: keep the keyboard on the small one.
            const focus = document.activeElement;
            if (this.list.size > 0 && (focus === document.body || focus === this.add_buttons[0])) {
                this.add_buttons[1].focus();
            } else if (this.list.size > 0 && focus === this.folder_buttons[0]) {
                this.folder_buttons[1].focus();
            }
        }
    }

    private add_entries(entries: FileEntry[], dropped: boolean): void {
        const { added: rows, skipped } = this.list.add(entries);
        if (rows.length > 0 && !this.batches.running) this.status.sticky = false;
        for (const row of rows) if (Number.isFinite(row.entry.size)) this.total_bytes += row.entry.size;
        const skipped_text = skipped
            ? `${plural(skipped, "file", "files")} already in the list ${skipped === 1 ? "was" : "were"} skipped.`
            : "";
        if (rows.length === 0 && skipped === 0 && dropped) {
            this.status.show_note("No audio files in what was dropped.", false);
        } else if (skipped > 0) {
            this.status.show_note(skipped_text, false);
            this.status.say(`${plural(rows.length, "file", "files")} added. ${skipped_text}`);
        } else if (rows.length > 0) {
            this.status.clear_note();
            this.status.say(`${plural(rows.length, "file", "files")} added.`);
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
}
