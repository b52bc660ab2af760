// What may be done with the selected rows, in a strip over the toolbar while any is selected: one artist
// for them ("Artist for the selected rows…"), their next revision, their suggested names ("Accept
// suggestions (3)", while any offers one), every row of the same folder selected, and removing them; and
// the count of them.

import type { FileList } from "../list/list";
import type { Row } from "../list/rows";
import { $ } from "../shell/dom";
import { num } from "../shell/words";
import type { ArtistBox } from "./artist";
import type { NameChanges } from "./name_changes";
import type { Suggested } from "./suggested";

const folder_path = (row: Row) => row.entry.path.slice(0, Math.max(0, row.entry.path.lastIndexOf("/")));

export class SelectionBar {
    private readonly strip = $("selection");
    private readonly toolbar = document.querySelector(".toolbar") as HTMLElement;
    private readonly count = $("selection-count");
    private readonly artist_button = $("sel-artist") as HTMLButtonElement;
    private readonly next_button = $("sel-next") as HTMLButtonElement;
    private readonly folder_button = $("sel-folder") as HTMLButtonElement;
    private readonly accept_button = $("sel-accept") as HTMLButtonElement;
    private readonly remove_button = $("sel-remove") as HTMLButtonElement;

    constructor(
        private readonly list: FileList,
        name_changes: NameChanges,
        artist: ArtistBox,
        remove: (rows: Row[]) => void,
        private readonly suggested: Suggested,
    ) {
        this.accept_button.addEventListener("click", () => suggested.accept(list.selected()));
        this.artist_button.addEventListener("click", () => artist.show_selected(list.selected(), null));
        this.next_button.addEventListener("click", () => void name_changes.next_revision(list.selected(), this.next_button));
        this.folder_button.addEventListener("click", () => this.select_folders());
        this.remove_button.addEventListener("click", () => remove(list.selected()));
        $("sel-none").addEventListener("click", () => list.select([]));
    }

    render(editable: (row: Row) => boolean, removable: (row: Row) => boolean): void {
        const n = this.list.selection_size;
        this.strip.hidden = n === 0;
        // The strip stands in the toolbar's place: what it covers is out of reach meanwhile.
        this.toolbar.inert = n > 0;
        if (n === 0) return;
        const text = `${num(n)} selected`;
        if (this.count.textContent !== text) this.count.textContent = text;
        const rows = this.list.selected();
        const can_edit = rows.some(editable);
        this.artist_button.disabled = !can_edit;
        this.next_button.disabled = !can_edit;
        this.remove_button.disabled = !rows.some(removable);
        const offering = this.suggested.offering(rows).length;
        this.accept_button.hidden = offering === 0;
        const accept = `Accept suggestions (${num(offering)})`;
        if (offering > 0 && this.accept_button.textContent !== accept) this.accept_button.textContent = accept;
    }

    // Every row that lies in the folder of a selected row.
    private select_folders(): void {
        const folders = new Set(this.list.selected().map(folder_path));
        this.list.select(this.list.all().filter((r) => folders.has(folder_path(r))));
    }
}
