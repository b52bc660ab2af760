// The file list: one row per listed file, current name -> new name, size, what will happen, and during
// a batch its progress and result. The rows are plain records (rows.ts); the view (view.ts) gives elements
// to those in view. A report about a row writes to that row's element alone, when it has one.
//
// MP3s already named right ("Keeps name": results of this program found again in a later drop) are
// gathered out of the list until the user asks to see them; "Show failed only" shows the failed ones
// alone.
//
// Selection (a multi-select list box, selection.ts): a click selects one row, Ctrl+click adds or takes
// away one, Shift+click selects the range from the last row clicked; by keyboard Space (or Ctrl+Space)
// does what Ctrl+click does, Shift with a move selects the range, Ctrl+A selects every row shown and
// Escape none.
//
// Keyboard: the list is one tab stop; Up/Down/Page Up/Page Down/Home/End move between rows, Delete or
// Backspace removes the focused row (or the selected ones, when it is one of them), Enter edits the focused
// row's name in place, "+" gives it (or the selected rows) the next revision, S accepts its (or their)
// suggested name.

import type { NameEdit } from "../edits/edits";
import type { FileEntry } from "../host/types";
import { set_origin, type Origin } from "./folders";
import { paint_percent } from "./row_view";
import {
    can_edit,
    change_edit,
    change_failed,
    change_note,
    change_percent,
    change_state,
    change_undone,
    ROW_HEIGHT,
    Rows,
    type Placed,
    type Removed,
    type Row,
    type RowState,
} from "./rows";
import { Selection } from "./selection";
import { ACCEPT_KEY } from "./suggestion_line";
import { ListView } from "./view";

export interface ListEvents {
    remove(rows: Row[]): void;
    edit(row: Row): void; // the user wants to name this row
    artist(row: Row): void; // ... to type an artist for it (its "no artist" pill)
    next_revision(rows: Row[]): void;
    accept(rows: Row[]): void; // ... to give them their suggested names
    selected(): void; // the selection changed
    scrolled(): void; // by the user, not by the page
}

// Told of the rows the list gains and loses, whoever adds or removes them.
export interface ListWatch {
    added(rows: readonly Row[]): void;
    removed(rows: readonly Row[]): void;
    cleared(): void;
}

export class FileList {
    private readonly rows = new Rows();
    private shown: Row[] = this.rows.all(); // the rows shown: all, the failed ones, or all but the named ones
    private only_failed = false;
    private named_shown = false; // the MP3s already named right are listed with the others
    private readonly view: ListView;
    private readonly selection = new Selection<Row>((row, on) => this.view.mark(row, on));
    watch: ListWatch | null = null;

    constructor(
        readonly ul: HTMLUListElement,
        private readonly events: ListEvents,
    ) {
        this.view = new ListView(ul, () => this.shown, () => this.events.scrolled());
        ul.tabIndex = -1;
        ul.setAttribute("role", "listbox");
        ul.setAttribute("aria-multiselectable", "true");
        ul.addEventListener("click", (e) => {
            const target = e.target as Element;
            const row = this.row_of(target);
            if (!row) return;
            if (target.closest(".remove")) this.events.remove(this.acting_on(row));
            else if (target.closest(".missing") && can_edit(row)) this.events.artist(row);
            else if (target.closest(".act-edit") && can_edit(row)) this.events.edit(row);
            else if (target.closest(".act-next") && can_edit(row)) this.events.next_revision(this.acting_on(row));
            else if (target.closest(".accept-suggestion") && can_edit(row)) this.events.accept([row]);
            else this.click_select(row, e);
        });
        // A Shift or Ctrl click selects rows, not the text of the names between them.
        ul.addEventListener("mousedown", (e) => {
            if (e.shiftKey || e.ctrlKey || e.metaKey) e.preventDefault();
        });
        ul.addEventListener("dblclick", (e) => {
            const row = this.row_of(e.target as Element);
            if (row && can_edit(row) && !(e.target as Element).closest(".remove")) this.events.edit(row);
        });
        ul.addEventListener("keydown", (e) => this.key(e));
        ul.addEventListener("focusin", (e) => {
            const row = this.row_of(e.target as Element);
            if (row) this.view.take_tab_stop(row);
        });
    }

    get size(): number {
        return this.rows.size;
    }

    get shown_count(): number {
        return this.shown.length;
    }

    get showing_failed(): boolean {
        return this.only_failed;
    }

    get showing_named(): boolean {
        return this.named_shown;
    }

    // How many rows are MP3s already named right.
    get named_count(): number {
        let n = 0;
        for (const row of this.rows.all()) if (row.keeps_name) ++n;
        return n;
    }

    all(): readonly Row[] {
        return this.rows.all();
    }

    get(id: number): Row | undefined {
        return this.rows.get(id);
    }

    // The selected rows, in list order.
    selected(): Row[] {
        return this.selection.selected(this.rows.all());
    }

    get selection_size(): number {
        return this.selection.size;
    }

    // The rows an action on `row` concerns: the selection when the row is part of it, else the row.
    acting_on(row: Row): Row[] {
        return this.selection.acting_on(row, this.rows.all());
    }

    // Selects exactly `rows` (none: an empty selection).
    select(rows: Iterable<Row>): void {
        this.selection.only(this.rows.all(), rows);
        this.events.selected();
    }

    // Appends one row per entry, in order, each with a new id, from the listing whose `origin` is given,
    // each with the name `named` gives it (null: the rules'). Entries that are not objects, and paths
    // already in the list, are skipped; says how many were skipped for being in the list already.
    add(
        entries: readonly FileEntry[],
        origin?: Origin,
        named?: (row: Row) => NameEdit | null,
    ): { added: Row[]; skipped: number } {
        const { added, skipped } = this.rows.add(entries);
        if (origin) for (const row of added) set_origin(row, origin);
        if (named) {
            for (const row of added) {
                const edit = named(row);
                if (edit) change_edit(row, edit);
            }
        }
        if (added.length > 0) {
            this.watch?.added(added);
            if (this.only_failed) this.only_failed = false;
            if (this.shown !== this.rows.all() || added.some((r) => r.keeps_name)) this.refilter();
            this.view.invalidate();
            if (!this.view.tab_row) this.view.tab_row = this.shown[0] ?? null;
            this.view.render();
        }
        return { added, skipped };
    }

    // Takes the rows out of the list; where each stood, for restore(). The focus, when it was on one of
    // them, goes to the row after them.
    remove(rows: readonly Row[]): Removed[] {
        const going = new Set(rows.filter((r) => this.rows.has(r)));
        if (going.size === 0) return [];
        const had_focus = [...going].some((r) => this.view.element_of(r)?.contains(document.activeElement) ?? false);
        const tab_row = this.view.tab_row;
        const tab_going = tab_row !== null && going.has(tab_row);
        let next: Row | undefined;
        if (tab_going && tab_row.index >= 0) {
            const i = tab_row.index;
            next = this.shown.slice(i + 1).find((r) => !going.has(r)) ?? this.shown.slice(0, i).reverse().find((r) => !going.has(r));
        }
        const editing = this.view.edited;
        if (editing && going.has(editing)) this.view.close_editor();
        this.selection.forget(going);
        const placed = this.rows.remove(going);
        this.watch?.removed([...going]);
        if (this.shown !== this.rows.all()) this.shown = this.shown.filter((r) => !going.has(r));
        for (const row of going) row.index = -1;
        if (tab_going) this.view.tab_row = next ?? this.shown[0] ?? null;
        this.view.invalidate();
        this.view.render();
        if (had_focus && this.view.tab_row) this.focus(this.view.tab_row);
        if (this.only_failed && this.shown.length === 0) this.show_failed(false);
        this.events.selected();
        return placed;
    }

    // Puts removed rows back (see Rows.restore), all of them shown and selected; the rows put back.
    restore(removed: readonly Removed[]): Row[] {
        const back = this.rows.restore(removed);
        if (back.length === 0) return back;
        this.watch?.added(back);
        this.only_failed = false;
        this.refilter();
        this.selection.only(this.rows.all(), back);
        if (!this.view.tab_row) this.view.tab_row = back[0];
        this.view.invalidate();
        this.view.render();
        this.events.selected();
        return back;
    }

    clear(): Removed[] {
        this.view.close_editor();
        this.selection.forget(this.rows.all());
        const placed = this.rows.clear();
        this.watch?.cleared();
        for (const { row } of placed) row.index = -1;
        this.only_failed = false;
        this.named_shown = false;
        this.shown = this.rows.all();
        this.view.tab_row = null;
        this.view.invalidate();
        this.view.render();
        this.events.selected();
        return placed;
    }

    // Shows the failed rows alone, or all rows again.
    show_failed(on: boolean): void {
        if (on === this.only_failed) return;
        this.only_failed = on;
        this.refilter();
        this.ul.scrollTop = 0;
        this.view.render();
    }

    // Lists the MP3s already named right with the others, or gathers them out of the list again.
    show_named(on: boolean): void {
        if (on === this.named_shown) return;
        this.named_shown = on;
        this.refilter();
        this.view.render();
    }

    // The rows shown, anew: the failed ones alone, or all but the MP3s already named right unless those are
    // asked for (the list's own array itself when none is left out).
    private refilter(): void {
        const all = this.rows.all();
        for (const row of all) row.index = -1;
        if (this.only_failed) this.shown = all.filter((r) => r.state === "failed");
        else if (!this.named_shown && all.some((r) => r.keeps_name)) this.shown = all.filter((r) => !r.keeps_name);
        else this.shown = all;
        const tab_row = this.view.tab_row;
        if (!tab_row || !this.shown.includes(tab_row)) this.view.tab_row = this.shown[0] ?? null;
        this.view.invalidate();
    }

    // True when the keyboard focus is in the list (the caller then moves it somewhere useful when the
    // list empties).
    has_focus(): boolean {
        return this.ul.contains(document.activeElement);
    }

    // State changes. Each writes to its own row's element only; a change of height moves the rows
    // below it at the next frame.
    set_state(row: Row, state: RowState): void {
        this.view.change(row, () => change_state(row, state));
    }

    // Only the percent is drawn again while the row keeps its height.
    set_percent(row: Row, percent: number): void {
        this.view.change(row, () => change_percent(row, percent), paint_percent);
    }

    set_failed(row: Row, message: string): void {
        this.view.change(row, () => change_failed(row, message));
    }

    // Where a finished row's result went; it shows that from now on (null: nowhere yet, it goes again).
    set_placed(row: Row, placed: Placed | null): void {
        this.view.change(row, () => void (row.placed = placed));
    }

    // What stands before the new names of the files still to convert: "MP3/", the chosen folder's name
    // and "/", or "" beside the sources.
    set_dir(dir: string): void {
        this.view.set_dir(dir);
    }

    // The user's own name for the row (null: the rules' one); its new name follows at once.
    set_edit(row: Row, edit: NameEdit | null): void {
        const named = row.keeps_name;
        this.view.change(row, () => change_edit(row, edit));
        // An MP3 whose name becomes right, or stops being so, joins or leaves the gathered ones.
        if (row.keeps_name !== named) {
            this.refilter();
            this.view.render();
        }
    }

    // What the program said of the row's result (see change_note).
    set_note(row: Row, note: string): void {
        this.view.change(row, () => change_note(row, note));
    }

    // What the undo of its batch did to the row (see change_undone); `path`: where its file is now, when
    // the undo says so.
    set_undone(row: Row, note: string, back: boolean, path: string | null = null): void {
        this.view.change(row, () => {
            if (path !== null && path !== row.entry.path && this.rows.has(row) && !this.rows.lists(path)) {
                // Its measurement follows it to its name.
                this.watch?.removed([row]);
                this.rows.move(row, path);
                this.watch?.added([row]);
            }
            change_undone(row, note, back);
        });
    }

    // ---- the view ----

    get edited(): Row | null {
        return this.view.edited;
    }

    // Opens `editor` below the row (closing any other), in view.
    open_editor(row: Row, editor: HTMLElement): void {
        this.view.open_editor(row, editor);
    }

    close_editor(): void {
        this.view.close_editor();
    }

    // Whether the row is wholly in view.
    in_view(row: Row): boolean {
        return this.view.in_view(row);
    }

    // Scrolls just enough to show the row whole (or, with `middle`, to show it a third of the way down).
    scroll_to(row: Row, middle = false): void {
        this.view.scroll_to(row, middle);
    }

    // Puts into the document the elements of the rows in view, and takes away the others.
    render(): void {
        this.view.render();
    }

    // Lays the rows out again and repaints those shown (the list's width, or what the rows show, changed).
    refit(): void {
        this.view.refit();
    }

    // Draws a row again, when it is in view, after something beside its record changed.
    redraw(row: Row): void {
        this.view.redraw(row);
    }

    // Gets the rows' fonts ready while the page waits for files (nothing once rows are listed).
    warm_up(): void {
        if (this.rows.size === 0) this.view.warm_up();
    }

    // The row's element, when it has one.
    element_of(row: Row | undefined): HTMLLIElement | undefined {
        return this.view.element_of(row);
    }

    // The row of an element in the list, and the text a pointer over it may show in full.
    row_of(node: Element): Row | undefined {
        const li = node.closest("li.row") as HTMLElement | null;
        return li && this.ul.contains(li) ? this.rows.get(Number(li.dataset.id)) : undefined;
    }

    focus(row: Row): void {
        this.view.focus(row);
    }

    private click_select(row: Row, e: MouseEvent): void {
        this.view.take_tab_stop(row);
        this.view.element_of(row)?.focus({ preventScroll: true });
        this.selection.click(row, this.shown, this.rows.all(), { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
        this.events.selected();
    }

    private key(e: KeyboardEvent): void {
        const current = this.row_of(e.target as Element);
        if (!current || e.target !== this.view.element_of(current)) return;
        const view = this.shown;
        const page = Math.max(1, Math.floor(this.ul.clientHeight / ROW_HEIGHT) - 1);
        const ctrl = e.ctrlKey || e.metaKey;
        if (ctrl && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "a") {
            e.preventDefault();
            this.select(view);
            return;
        }
        if (e.key === " " && !e.altKey) {
            e.preventDefault();
            if (e.shiftKey) this.selection.select_range(current, view, this.rows.all());
            else this.selection.toggle(current);
            this.events.selected();
            return;
        }
        if (e.key === "Escape" && this.selection.size > 0 && !ctrl) {
            e.preventDefault();
            this.select([]);
            return;
        }
        if ((e.key === "+" || e.key === "Add") && !ctrl && !e.altKey) {
            e.preventDefault();
            if (can_edit(current)) this.events.next_revision(this.acting_on(current));
            return;
        }
        if (e.key.toLowerCase() === ACCEPT_KEY && !ctrl && !e.altKey) {
            e.preventDefault();
            if (can_edit(current)) this.events.accept(this.acting_on(current));
            return;
        }
        let target: Row | undefined;
        switch (e.key) {
            case "ArrowDown":
                target = view[current.index + 1];
                break;
            case "ArrowUp":
                target = view[current.index - 1];
                break;
            case "PageDown":
                target = view[Math.min(view.length - 1, current.index + page)];
                break;
            case "PageUp":
                target = view[Math.max(0, current.index - page)];
                break;
            case "Home":
                target = view[0];
                break;
            case "End":
                target = view[view.length - 1];
                break;
            case "Delete":
            case "Backspace":
                e.preventDefault();
                this.events.remove(this.acting_on(current));
                return;
            case "Enter":
                if (ctrl || e.altKey || !can_edit(current)) return;
                e.preventDefault();
                this.events.edit(current);
                return;
            default:
                return;
        }
        e.preventDefault();
        if (!target) return;
        this.focus(target);
        if (e.shiftKey) {
            this.selection.extend(current, target, view, this.rows.all());
            this.events.selected();
        }
    }
}
