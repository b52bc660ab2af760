// The artist box: one artist for several files at once. Opened from a file's "no artist" pill (for that
// file, or for every file still without one) or for the selected rows ("Artist for the selected rows…").
// For several rows it gives the artist to those without one; the artists the others have (from their
// names, their tags or the user) are replaced only when the user ticks "also replace the artists they
// have". MP3s already named right are never among several rows changed. The new name shows as it is
// typed, and the list follows when the box closes; the artist is cleaned as the program cleans it, and
// each change is one step of the list's history.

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
    private readonly replace_box = $("artist-replace-box");
    private readonly replace = $("artist-replace") as HTMLInputElement;
    private readonly replace_text = $("artist-replace-text");
    private rows: Row[] = []; // the rows the box is for
    private own: Row[] = []; // those of them with an artist of their own, replaced only when asked
    private left_named = 0; // selected MP3s already named right, left out
    private focus_row: Row | null = null; // where the focus goes back to

    constructor(
        private readonly list: FileList,
        private readonly name_changes: NameChanges,
    ) {
        this.input.addEventListener("input", () => this.show_preview());
        this.replace.addEventListener("change", () => this.show_targets());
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
            this.own = [];
            if (row && list.get(row.id) === row) list.focus(row);
        });
    }

    get open(): boolean {
        return this.dialog.open;
    }

    // For one file without an artist (its pill): this file, or all files without one.
    show_missing(row: Row): void {
        if (!effective_parts(row).artistMissing) return;
        this.own = [];
        this.left_named = 0;
        this.show([row], row);
    }

    // For the selected rows: one of them whatever its name gives; of several, those without an artist,
    // and the others only when asked.
    show_selected(rows: readonly Row[], focus: Row | null): void {
        const targets = this.name_changes.in_bulk(rows);
        if (targets.length === 0) return;
        this.own = targets.length > 1 ? targets.filter((r) => !effective_parts(r).artistMissing) : [];
        this.left_named = rows.filter((r) => this.name_changes.editable(r)).length - targets.length;
        this.show(targets, focus ?? targets[0]);
    }

    private show(rows: Row[], focus: Row): void {
        if (this.dialog.open || rows.length === 0 || !rows.every((r) => this.name_changes.editable(r))) return;
        this.rows = rows;
        this.focus_row = focus;
        // With none to give an artist to, the user can only mean those they have.
        this.replace.checked = this.own.length === rows.length;
        this.replace_box.hidden = this.own.length === 0;
        this.replace_text.textContent = `also replace the artists they have (${num(this.own.length)})`;
        const all = this.without_artist();
        this.all_button.hidden = all.every((r) => rows.includes(r));
        this.all_button.textContent = `All ${num(all.length)} without an artist`;
        this.show_targets();
        const first = effective_parts(this.targets()[0] ?? rows[0]);
        this.input.value = this.targets().every((r) => effective_parts(r).artist === first.artist) ? first.artist : "";
        this.show_preview();
        this.dialog.showModal();
        this.input.focus();
        this.input.select();
    }

    // The rows the box's own button (and Enter) gives the artist to.
    private targets(): Row[] {
        if (this.replace.checked || this.own.length === 0) return this.rows;
        return this.rows.filter((r) => !this.own.includes(r));
    }

    // What the box says it is for, and its button's count, as the choice stands.
    private show_targets(): void {
        const targets = this.targets();
        const n = this.rows.length;
        let sub: string;
        if (n === 1) {
            const name = this.rows[0].entry.name;
            sub = effective_parts(this.rows[0]).artistMissing
                ? `Neither the name nor the tags of ${name} give an artist.`
                : `The artist of ${name}, in place of what its name gives.`;
        } else if (this.own.length === 0) {
            sub = `One artist for the ${num(n)} selected files.`;
        } else if (this.replace.checked) {
            sub = `One artist for the ${num(n)} selected files, in place of what their names give.`;
        } else {
            sub = `One artist for the ${plural(targets.length, "selected file", "selected files")} without one.`;
        }
        if (this.left_named > 0) {
            sub += ` ${plural(this.left_named, "MP3", "MP3s")} already named ${this.left_named === 1 ? "keeps its" : "keep their"} name.`;
        }
        this.sub.textContent = sub;
        this.one_button.textContent = n === 1 ? "This file" : plural(targets.length, "file", "files");
        this.one_button.disabled = targets.length === 0;
        this.show_preview();
    }

    // The rows without an artist that may take one now; never an MP3 already named right.
    private without_artist(): Row[] {
        return this.list.all().filter((r) => effective_parts(r).artistMissing && !r.keeps_name && this.name_changes.editable(r));
    }

    private show_preview(): void {
        const row = this.targets()[0] ?? this.rows[0];
        if (!row) return;
        const artist = clean_edit(this.input.value);
        const edit = artist_edit(row, artist || (row.parts.artistMissing ? "" : row.parts.artist));
        this.preview.textContent = fit_name(effective_parts({ parts: row.parts, edit })) + ".mp3";
    }

    private apply(all: boolean): void {
        const artist = clean_edit(this.input.value);
        const rows = all ? this.without_artist() : this.targets();
        if (rows.length === 0) return;
        const changes = rows.map((r) => [r, artist_edit(r, artist)] as const);
        const what = artist ? `Artist ${artist} for ${plural(rows.length, "file", "files")}` : "Artists as the names give them";
        this.name_changes.apply(changes, what);
        this.dialog.close();
    }
}
