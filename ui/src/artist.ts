// The artist box: for a file whose name and tags gave no artist, the user types one, for that file or
// for every file still without one. The new name shows as it is typed, and the list follows at once
// when the box closes. The naming rules stay as they are: the artist is cleaned like one read from
// tags, and the program is told it only for these files.

import { $ } from "./dom";
import { clean, fit_name } from "./namer";
import type { FileList } from "./list";
import { can_take_artist, effective_parts, type Row } from "./rows";
import { num } from "./words";

export class ArtistBox {
    private readonly dialog = $("artist-dialog") as HTMLDialogElement;
    private readonly input = $("artist-input") as HTMLInputElement;
    private readonly preview = $("artist-preview");
    private readonly file = $("artist-file");
    private readonly one_button = $("artist-one") as HTMLButtonElement;
    private readonly all_button = $("artist-all") as HTMLButtonElement;
    private row: Row | null = null;

    constructor(
        private readonly list: FileList,
        private readonly editable: (row: Row) => boolean, // not held by a running batch
        private readonly changed: () => void,
    ) {
        this.input.addEventListener("input", () => this.show_preview());
        this.input.addEventListener("keydown", (e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            this.apply(false);
        });
        this.one_button.addEventListener("click", () => this.apply(false));
        this.all_button.addEventListener("click", () => this.apply(true));
        $("artist-cancel").addEventListener("click", () => this.dialog.close());
        // Back to the row, which may have lost the button that opened the box.
        this.dialog.addEventListener("close", () => {
            const row = this.row;
            this.row = null;
            if (row && list.get(row.id) === row) list.focus(row);
        });
    }

    get open(): boolean {
        return this.dialog.open;
    }

    show(row: Row): void {
        if (!can_take_artist(row) || !this.editable(row) || this.dialog.open) return;
        this.row = row;
        this.file.textContent = row.entry.name;
        this.input.value = row.artist;
        const others = this.others(row).length;
        this.all_button.hidden = others === 0;
        this.all_button.textContent = `All ${num(others + 1)} without an artist`;
        this.show_preview();
        this.dialog.showModal();
        this.input.focus();
        this.input.select();
    }

    // The other rows still without an artist that may take one now.
    private others(row: Row): Row[] {
        return this.list.all().filter((r) => r !== row && !r.artist && can_take_artist(r) && this.editable(r));
    }

    private show_preview(): void {
        const row = this.row;
        if (!row) return;
        const parts = effective_parts({ parts: row.parts, artist: clean(this.input.value) });
        this.preview.textContent = fit_name(parts) + ".mp3";
    }

    private apply(all: boolean): void {
        const row = this.row;
        if (!row) return;
        const rows = all ? [row, ...this.others(row)] : [row];
        this.list.set_artist(rows, this.input.value);
        this.dialog.close();
        this.changed();
    }
}
