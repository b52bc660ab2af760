// The artist box: one artist for several files at once. Opened from a file's "no artist" pill (for that
// file, or for every file still without one) or for the selected rows ("Artist for the selected rows…",
// in place of whatever their names give). The new name shows as it is typed, and the list follows when
// the box closes; the artist is cleaned as the program cleans it, and each change is one step of the
// list's history.

import type { FileList } from "../list/list";
import { effective_parts, type Row } from "../list/rows";
import { fit_name } from "../naming/rules";
import { $ } from "../shell/dom";
import { num, plural } from "../shell/words";
import { clean_edit } from "./edits";
import { artist_edit, type NameChanges } from "./name_changes";

export class ArtistBox {
    private readonly dialog = $("artist-dialog") as HTMLDialogElement;
    private readonly input = $("artist-input") as HTMLInputElement;
    private readonly preview = $("artist-preview");
    private readonly sub = $("artist-sub");
    private readonly one_button = $("artist-one") as HTMLButtonElement;
    private readonly all_button = $("artist-all") as HTMLButtonElement;
    private rows: Row[] = []; // the rows the box is for
    private focus_row: Row | null = null; // where the focus goes back to

    constructor(
        private readonly list: FileList,
        private readonly name_changes: NameChanges,
    ) {
        this.input.addEventListener("input", () => this.show_preview());
        // The box takes its own Escape: left to the dialog, WebKitGTK hands the same key on to the row the
        // focus goes back to, and the list would drop its selection.
        this.dialog.addEventListener("keydown", (e) => {
            if (e.key !== "Escape") return;
            e.preventDefault();
            this.dialog.close();
        });
        this.input.addEventListener("keydown", (e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            this.apply(false);
        });
        this.one_button.addEventListener("click", () => this.apply(false));
        this.all_button.addEventListener("click", () => this.apply(true));
        $("artist-cancel").addEventListener("click", () => this.dialog.close());
        // Back to the row, which may have lost what opened the box.
        this.dialog.addEventListener("close", () => {
            const row = this.focus_row;
            this.focus_row = null;
            this.rows = [];
            if (row && list.get(row.id) === row) list.focus(row);
        });
    }

    get open(): boolean {
        return this.dialog.open;
    }

    // For one file without an artist (its pill): this file, or all files without one.
    show_missing(row: Row): void {
        if (!effective_parts(row).artistMissing) return;
        this.sub.textContent = `Neither the name nor the tags of ${row.entry.name} give an artist.`;
        this.show([row], row, "This file");
    }

    // For the selected rows, whatever their names give.
    show_selected(rows: readonly Row[], focus: Row | null): void {
        const editable = rows.filter((r) => this.name_changes.editable(r));
        if (editable.length === 0) return;
        this.sub.textContent =
            editable.length === 1
                ? `The artist of ${editable[0].entry.name}, in place of what its name gives.`
                : `One artist for the ${num(editable.length)} selected files, in place of what their names give.`;
        this.show(editable, focus ?? editable[0], editable.length === 1 ? "This file" : `${plural(editable.length, "file", "files")}`);
    }

    private show(rows: Row[], focus: Row, one_label: string): void {
        if (this.dialog.open || rows.length === 0 || !rows.every((r) => this.name_changes.editable(r))) return;
        this.rows = rows;
        this.focus_row = focus;
        const first = effective_parts(rows[0]);
        this.input.value = rows.every((r) => effective_parts(r).artist === first.artist) ? first.artist : "";
        this.one_button.textContent = one_label;
        const all = this.without_artist();
        this.all_button.hidden = all.every((r) => rows.includes(r));
        this.all_button.textContent = `All ${num(all.length)} without an artist`;
        this.show_preview();
        this.dialog.showModal();
        this.input.focus();
        this.input.select();
    }

    // The rows without an artist that may take one now.
    private without_artist(): Row[] {
        return this.list.all().filter((r) => effective_parts(r).artistMissing && this.name_changes.editable(r));
    }

    private show_preview(): void {
        const row = this.rows[0];
        if (!row) return;
        const artist = clean_edit(this.input.value);
        const edit = artist_edit(row, artist || (row.parts.artistMissing ? "" : row.parts.artist));
        this.preview.textContent = fit_name(effective_parts({ parts: row.parts, edit })) + ".mp3";
    }

    private apply(all: boolean): void {
        const artist = clean_edit(this.input.value);
        const rows = all ? this.without_artist() : this.rows;
        const changes = rows.map((r) => [r, artist_edit(r, artist)] as const);
        const what = artist ? `Artist ${artist} for ${plural(rows.length, "file", "files")}` : "Artists as the names give them";
        this.name_changes.apply(changes, what);
        this.dialog.close();
    }
}
