// The file list: one row per listed file, current name -> new name, size, what will happen, and during
// a batch its progress and result.
//
// A virtual list, built for tens of thousands of rows: the rows are plain records (rows.ts), and only those
// in view (and a few around them) have an element in the document (row_view.ts), each placed at its offset
// inside a scroll box as tall as the whole list. Elements leaving the view are reused for rows coming into
// it. A report about a row writes to that row's element alone, when it has one. The elements stay in list
// order in the document, and each says its place (aria-posinset of aria-setsize), so a screen reader hears
// "3 of 2,000".
//
// A name too long for its line takes more lines (fit.ts), which make its row taller; on wide windows
// each row also shows the folder it lies in (folders.ts). A pending row's new name follows the output
// choice ("MP3/" or the chosen folder's name before it); a finished one keeps where its result went.
//
// MP3s already named right ("Keeps name": results of this program found again in a later drop) are
// gathered out of the list until the user asks to see them.
//
// Selection (a multi-select list box): a click selects one row, Ctrl+click adds or takes away one,
// Shift+click selects the range from the last row clicked; by keyboard Space (or Ctrl+Space) does what
// Ctrl+click does, Shift with a move selects the range, Ctrl+A selects every row shown and Escape none.
//
// Keyboard: the list is one tab stop; Up/Down/Page Up/Page Down/Home/End move between rows, Delete or
// Backspace removes the focused row (or the selected ones, when it is one of them), Enter edits the focused
// row's name in place, "+" gives it (or the selected rows) the next revision. The row that holds the tab
// stop, and the row being edited, always keep their elements, wherever the list is scrolled.
//
// The row being edited has its editor (edits/row_editor.ts) right below it, in the room the list leaves
// there.

import type { NameEdit } from "../edits/edits";
import type { FileEntry } from "../host/types";
import { resolve } from "../naming/rules";
import { NameFit, type Names } from "./fit";
import { set_origin, type Origin } from "./folders";
import { new_row_element, paint_percent, paint_row, pills_of } from "./row_view";
import {
    can_edit,
    change_edit,
    change_failed,
    change_percent,
    change_state,
    change_note,
    change_undone,
    effective_parts,
    height_of,
    ROW_HEIGHT,
    Rows,
    type Placed,
    type Removed,
    type Row,
    type RowState,
} from "./rows";

const PAD_TOP = 4; // the list's own padding, as in the style sheet
const OVERSCAN = 8; // rows kept on each side of the view

// The first index whose offset is greater than y, less one: the row under y.
function row_at(offsets: Float64Array, count: number, y: number): number {
    let lo = 0;
    let hi = count;
    while (lo < hi) {
        const mid = (lo + hi) >>> 1;
        if (offsets[mid] <= y) lo = mid + 1;
        else hi = mid;
    }
    return Math.max(0, lo - 1);
}

export interface ListEvents {
    remove(rows: Row[]): void;
    edit(row: Row): void; // the user wants to name this row
    artist(row: Row): void; // ... to type an artist for it (its "no artist" pill)
    next_revision(rows: Row[]): void;
    selected(): void; // the selection changed
    scrolled(): void; // by the user, not by the page
}

// The room below a row that its editor takes, in px, as in the style sheet.
export const EDITOR_HEIGHT = 112;

// Told of the rows the list gains and loses, whoever adds or removes them.
export interface ListWatch {
    added(rows: readonly Row[]): void;
    removed(rows: readonly Row[]): void;
    cleared(): void;
}

export class FileList {
    private readonly rows = new Rows();
    private view: Row[] = this.rows.all(); // the rows shown: all, the failed ones, or all but the named ones
    private only_failed = false;
    private named_shown = false; // the MP3s already named right are listed with the others
    private offsets = new Float64Array(1); // top of each shown row; the last one is the total height
    private layout_dirty = true;
    private frame = 0;
    private readonly shown = new Map<Row, HTMLLIElement>(); // the rows that have an element
    private readonly placed = new WeakMap<HTMLLIElement, number>(); // offset last written
    private readonly pool: HTMLLIElement[] = [];
    private total_height = -1;
    private set_size = -1;
    private tab_row: Row | null = null; // the row that holds the list's tab stop
    private expected_top = NaN; // where the page last scrolled the list to, until the list says so
    private readonly fit = new NameFit();
    private dir = ""; // what stands before the new names of files to convert ("MP3/", "Exports/")
    private remeasure = true; // the list's width may have changed since the names' column was measured
    private anchor: Row | null = null; // where a range selection starts
    private selected_count = 0;
    private editing: Row | null = null; // the row whose editor is open
    // Over the list, right after it: the editor of the row being edited lies there, placed below its row
    // (a list box holds nothing but its options).
    private readonly layer = document.createElement("div");
    watch: ListWatch | null = null;

    constructor(
        readonly ul: HTMLUListElement,
        private readonly events: ListEvents,
    ) {
        ul.tabIndex = -1;
        this.layer.className = "editor-layer";
        this.layer.hidden = true;
        ul.after(this.layer);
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
            if (row) this.take_tab_stop(row);
        });
        ul.addEventListener("scroll", () => {
            const by_page = Math.abs(ul.scrollTop - this.expected_top) < 2;
            this.expected_top = NaN;
            this.render();
            if (!by_page) this.events.scrolled();
        });
        new ResizeObserver(() => {
            this.remeasure = true;
            this.render();
        }).observe(ul);
    }

    get size(): number {
        return this.rows.size;
    }

    get shown_count(): number {
        return this.view.length;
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
        return this.selected_count === 0 ? [] : this.rows.all().filter((r) => r.selected);
    }

    get selection_size(): number {
        return this.selected_count;
    }

    // The rows an action on `row` concerns: the selection when the row is part of it, else the row.
    acting_on(row: Row): Row[] {
        return row.selected && this.selected_count > 1 ? this.selected() : [row];
    }

    // Selects exactly `rows` (none: an empty selection).
    select(rows: Iterable<Row>): void {
        const wanted = new Set(rows);
        for (const row of this.rows.all()) {
            const on = wanted.has(row);
            if (row.selected !== on) this.mark(row, on);
        }
        this.events.selected();
    }

    // Appends one row per entry, in order, each with a new id, from the listing whose `origin` is given.
    // Entries that are not objects, and paths already in the list, are skipped; says how many were skipped
    // for being in the list already.
    add(entries: readonly FileEntry[], origin?: Origin): { added: Row[]; skipped: number } {
        const { added, skipped } = this.rows.add(entries);
        if (origin) for (const row of added) set_origin(row, origin);
        if (added.length > 0) {
            this.watch?.added(added);
            if (this.only_failed) this.only_failed = false;
            if (this.view !== this.rows.all() || added.some((r) => r.keeps_name)) this.refilter();
            this.layout_dirty = true;
            if (!this.tab_row) this.tab_row = this.view[0] ?? null;
            this.render();
        }
        return { added, skipped };
    }

    // Takes the rows out of the list; where each stood, for restore(). The focus, when it was on one of
    // them, goes to the row after them.
    remove(rows: readonly Row[]): Removed[] {
        const going = new Set(rows.filter((r) => this.rows.has(r)));
        if (going.size === 0) return [];
        const had_focus = [...going].some((r) => this.shown.get(r)?.contains(document.activeElement) ?? false);
        const tab_going = this.tab_row !== null && going.has(this.tab_row);
        let next: Row | undefined;
        if (tab_going && this.tab_row!.index >= 0) {
            const i = this.tab_row!.index;
            next = this.view.slice(i + 1).find((r) => !going.has(r)) ?? this.view.slice(0, i).reverse().find((r) => !going.has(r));
        }
        if (this.editing && going.has(this.editing)) this.close_editor();
        for (const row of going) if (row.selected) this.mark(row, false);
        if (this.anchor && going.has(this.anchor)) this.anchor = null;
        const placed = this.rows.remove(going);
        this.watch?.removed([...going]);
        if (this.view !== this.rows.all()) this.view = this.view.filter((r) => !going.has(r));
        for (const row of going) row.index = -1;
        if (tab_going) this.tab_row = next ?? this.view[0] ?? null;
        this.layout_dirty = true;
        this.render();
        if (had_focus && this.tab_row) this.focus(this.tab_row);
        if (this.only_failed && this.view.length === 0) this.show_failed(false);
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
        for (const row of this.rows.all()) if (row.selected) this.mark(row, false);
        for (const row of back) this.mark(row, true);
        if (!this.tab_row) this.tab_row = back[0];
        this.layout_dirty = true;
        this.render();
        this.events.selected();
        return back;
    }

    clear(): Removed[] {
        if (this.editing) this.close_editor();
        for (const row of this.rows.all()) if (row.selected) this.mark(row, false);
        this.anchor = null;
        const placed = this.rows.clear();
        this.watch?.cleared();
        for (const { row } of placed) row.index = -1;
        this.only_failed = false;
        this.named_shown = false;
        this.view = this.rows.all();
        this.tab_row = null;
        this.layout_dirty = true;
        this.render();
        this.events.selected();
        return placed;
    }

    // Shows the failed rows alone, or all rows again.
    show_failed(on: boolean): void {
        if (on === this.only_failed) return;
        this.only_failed = on;
        this.refilter();
        this.ul.scrollTop = 0;
        this.render();
    }

    // Lists the MP3s already named right with the others, or gathers them out of the list again.
    show_named(on: boolean): void {
        if (on === this.named_shown) return;
        this.named_shown = on;
        this.refilter();
        this.render();
    }

    // The rows shown, anew: the failed ones alone, or all but the MP3s already named right unless those are
    // asked for (the list's own array itself when none is left out).
    private refilter(): void {
        const all = this.rows.all();
        for (const row of all) row.index = -1;
        if (this.only_failed) this.view = all.filter((r) => r.state === "failed");
        else if (!this.named_shown && all.some((r) => r.keeps_name)) this.view = all.filter((r) => !r.keeps_name);
        else this.view = all;
        if (!this.tab_row || !this.view.includes(this.tab_row)) this.tab_row = this.view[0] ?? null;
        this.layout_dirty = true;
    }

    // True when the keyboard focus is in the list (the caller then moves it somewhere useful when the
    // list empties).
    has_focus(): boolean {
        return this.ul.contains(document.activeElement);
    }

    // State changes. Each writes to its own row's element only; a change of height moves the rows
    // below it at the next frame.
    set_state(row: Row, state: RowState): void {
        const height = this.height(row);
        if (change_state(row, state)) this.repaint(row, height);
    }

    set_percent(row: Row, percent: number): void {
        const height = this.height(row);
        change_percent(row, percent);
        const el = this.shown.get(row);
        if (!el) return;
        if (height !== this.height(row)) return this.repaint(row, height);
        paint_percent(el, row);
    }

    set_failed(row: Row, message: string): void {
        const height = this.height(row);
        change_failed(row, message);
        this.repaint(row, height);
    }

    // Where a finished row's result went; it shows that from now on (null: nowhere yet, it goes again).
    set_placed(row: Row, placed: Placed | null): void {
        const height = this.height(row);
        row.placed = placed;
        this.repaint(row, height);
    }

    // What stands before the new names of the files still to convert: "MP3/", the chosen folder's name
    // and "/", or "" beside the sources.
    set_dir(dir: string): void {
        if (dir === this.dir) return;
        this.dir = dir;
        this.refit();
    }

    // The user's own name for the row (null: the rules' one); its new name follows at once.
    set_edit(row: Row, edit: NameEdit | null): void {
        const height = this.height(row);
        const named = row.keeps_name;
        change_edit(row, edit);
        this.repaint(row, height);
        // An MP3 whose name becomes right, or stops being so, joins or leaves the gathered ones.
        if (row.keeps_name !== named) {
            this.refilter();
            this.render();
        }
    }

    // What the program said of the row's result (see change_note).
    set_note(row: Row, note: string): void {
        const height = this.height(row);
        change_note(row, note);
        this.repaint(row, height);
    }

    // What the undo of its batch did to the row (see change_undone); `path`: where its file is now, when
    // the undo says so.
    set_undone(row: Row, note: string, back: boolean, path: string | null = null): void {
        const height = this.height(row);
        if (path !== null && path !== row.entry.path && this.rows.has(row) && !this.rows.lists(path)) {
            // Its measurement follows it to its name.
            this.watch?.removed([row]);
            this.rows.move(row, path);
            this.watch?.added([row]);
        }
        change_undone(row, note, back);
        this.repaint(row, height);
    }

    // ---- the editor below a row ----

    get edited(): Row | null {
        return this.editing;
    }

    // Opens `editor` below the row (closing any other), in view.
    open_editor(row: Row, editor: HTMLElement): void {
        if (this.editing && this.editing !== row) this.close_editor();
        this.layer.replaceChildren(editor);
        this.layer.hidden = false;
        this.editing = row;
        this.take_tab_stop(row);
        this.layout_dirty = true;
        this.render();
        this.scroll_to(row);
    }

    close_editor(): void {
        if (!this.editing) return;
        this.editing = null;
        this.layer.hidden = true;
        this.layer.replaceChildren();
        this.layout_dirty = true;
        this.render();
    }

    // The editor's layer over the list's rows (not its scroll bar), the editor below its row as scrolled.
    private place_editor(): void {
        const row = this.editing;
        const editor = this.layer.firstElementChild as HTMLElement | null;
        if (!row || !editor || row.index < 0) return;
        const ul = this.ul;
        const style = this.layer.style;
        const box = `${ul.offsetTop}px|${ul.offsetLeft}px|${ul.clientWidth}px|${ul.clientHeight}px`;
        if (this.layer.dataset.box !== box) {
            this.layer.dataset.box = box;
            [style.top, style.left, style.width, style.height] = box.split("|");
        }
        const y = PAD_TOP + this.offsets[row.index] + this.row_height(row) - ul.scrollTop;
        const at = `translateY(${y}px)`;
        if (editor.style.transform !== at) editor.style.transform = at;
    }

    // Whether the row is wholly in view.
    in_view(row: Row): boolean {
        if (row.index < 0) return false;
        this.relayout();
        const top = this.offsets[row.index] + PAD_TOP;
        const bottom = top + this.height(row);
        return top >= this.ul.scrollTop - 1 && bottom <= this.ul.scrollTop + this.ul.clientHeight + 1;
    }

    // Scrolls just enough to show the row whole (or, with `middle`, to show it a third of the way down).
    scroll_to(row: Row, middle = false): void {
        if (row.index < 0) return;
        this.relayout();
        const top = this.offsets[row.index] + PAD_TOP;
        const bottom = top + this.height(row);
        const view_h = this.ul.clientHeight;
        let target = this.ul.scrollTop;
        if (middle && (top < target || bottom > target + view_h)) target = top - view_h / 3;
        else if (top < target) target = top;
        else if (bottom > target + view_h) target = bottom - view_h;
        if (Math.abs(target - this.ul.scrollTop) < 1) return;
        this.ul.scrollTop = target;
        this.expected_top = this.ul.scrollTop;
        this.render();
    }

    // Puts into the document the elements of the rows in view, and takes away the others.
    render(): void {
        if (this.frame) {
            cancelAnimationFrame(this.frame);
            this.frame = 0;
        }
        this.relayout();
        const view = this.view;
        const n = view.length;
        const total = this.offsets[n];
        if (total !== this.total_height) {
            this.total_height = total;
            this.ul.style.setProperty("--total", `${total}px`);
        }
        const wanted: Row[] = [];
        if (n > 0) {
            // While the list is hidden it has no height: assume the window's.
            const height = this.ul.clientHeight || window.innerHeight;
            const top = Math.max(0, this.ul.scrollTop - PAD_TOP);
            const first = Math.max(0, row_at(this.offsets, n, top) - OVERSCAN);
            const last = Math.min(n - 1, row_at(this.offsets, n, top + height) + OVERSCAN);
            // Kept whatever is in view: the tab stop and the row being edited, in list order.
            const kept = [this.tab_row, this.editing].filter((r): r is Row => r !== null && r.index >= 0);
            kept.sort((a, b) => a.index - b.index);
            for (const r of kept) if (r.index < first && !wanted.includes(r)) wanted.push(r);
            for (let i = first; i <= last; ++i) wanted.push(view[i]);
            for (const r of kept) if (r.index > last && !wanted.includes(r)) wanted.push(r);
        }
        const keep = new Set(wanted);
        for (const [row, el] of this.shown) {
            if (keep.has(row)) continue;
            this.shown.delete(row);
            el.remove();
            this.pool.push(el);
        }
        const size_changed = n !== this.set_size;
        this.set_size = n;
        let prev: ChildNode | null = null;
        for (const row of wanted) {
            let el = this.shown.get(row);
            if (!el) {
                el = this.pool.pop() ?? new_row_element();
                this.shown.set(row, el);
                this.paint(el, row);
            } else if (size_changed) {
                el.setAttribute("aria-setsize", String(n));
            }
            const y = this.offsets[row.index];
            if (this.placed.get(el) !== y) {
                this.placed.set(el, y);
                el.style.transform = `translateY(${y}px)`;
                el.setAttribute("aria-posinset", String(row.index + 1));
            }
            const at: ChildNode | null = prev ? prev.nextSibling : this.ul.firstChild;
            if (at !== el) this.ul.insertBefore(el, at);
            prev = el;
        }
        this.place_editor();
        // The names' column may have changed its width (the window resized, the first rows shown).
        if (prev && this.remeasure) {
            this.remeasure = false;
            if (this.fit.measure(prev as HTMLElement)) this.refit();
        }
    }

    // Lays the rows out again and repaints those shown: their names' lines depend on the list's width and
    // on the output choice (what stands before the new names).
    refit(): void {
        this.remeasure = true; // the names' column may be narrower or wider too
        this.layout_dirty = true;
        for (const [row, el] of this.shown) this.paint(el, row);
        this.render();
    }

    // The row's own height, and with its editor below it when open.
    private row_height(row: Row): number {
        return this.fit.ready ? height_of(row) + this.fit.extra(row, this.names_of(row)) : height_of(row);
    }

    private height(row: Row): number {
        return this.row_height(row) + (row === this.editing ? EDITOR_HEIGHT : 0);
    }

    // What the row's names show, for fitting them: a finished row's result where it went, any other row's
    // new name where the output choice puts it.
    private names_of(row: Row): Names {
        const placed = row.placed;
        const labels = effective_parts(row).tags;
        return {
            from: row.entry.name,
            pills: pills_of(row),
            pen: false,
            to: placed ? placed.name : row.new_name,
            // A numbered result ("… (mix2) (2).mp3") has no revision block at its end to keep whole.
            labels: placed && placed.name !== row.new_name ? [] : labels,
            dir: placed ? placed.dir : row.rename ? "" : this.dir,
        };
    }

    // Recomputes the offsets of the rows shown, when something changed them.
    private relayout(): void {
        if (!this.layout_dirty) return;
        this.layout_dirty = false;
        const view = this.view;
        const n = view.length;
        if (this.offsets.length < n + 1 || this.offsets.length > 2 * (n + 1) + 64) {
            this.offsets = new Float64Array(n + 1 + (n >> 2));
        }
        let y = 0;
        for (let i = 0; i < n; ++i) {
            const row = view[i];
            row.index = i;
            this.offsets[i] = y;
            y += this.height(row);
        }
        this.offsets[n] = y;
    }

    // Writes a row into its element, all of it.
    private paint(el: HTMLLIElement, row: Row): void {
        const names = this.names_of(row);
        paint_row(el, row, {
            index: row.index,
            set_size: this.view.length,
            tab_stop: row === this.tab_row,
            height: this.row_height(row),
            from: this.fit.from_lines(row, names),
            to: this.fit.to_lines(row, names),
            dir: names.dir,
        });
    }

    // Lays out a made-up row where nothing shows it, and reads the names' fonts from it. A new page finds
    // the rows' fonts (a font match for each family, size and weight they use) the first time it lays out a
    // row: done here, while the page waits for files, that no longer holds back the first rows of the first
    // drop (by a tenth of a second and more on a busy machine). Nothing once rows are listed.
    warm_up(): void {
        if (this.rows.size > 0) return;
        const name = "Artist - Title (mix2).wav";
        const sample = new Rows().add([{ name, path: "", size: 1, parts: resolve(name) }]).added[0];
        sample.index = 0;
        const el = new_row_element();
        this.paint(el, sample);
        const box = document.createElement("ul");
        box.className = this.ul.className;
        box.setAttribute("aria-hidden", "true");
        box.style.cssText = "position: fixed; left: -10000px; top: 0; width: 640px; height: 80px; visibility: hidden";
        box.append(el);
        document.body.append(box);
        el.getBoundingClientRect(); // the layout, now
        this.fit.read_fonts(el);
        box.remove();
    }

    // Draws a row again, when it is in view, after something beside its record changed.
    redraw(row: Row): void {
        this.repaint(row, this.height(row));
    }

    private repaint(row: Row, old_height: number): void {
        const el = this.shown.get(row);
        if (el) this.paint(el, row);
        if (this.height(row) !== old_height) {
            this.layout_dirty = true;
            if (!this.frame) this.frame = requestAnimationFrame(() => ((this.frame = 0), this.render()));
        }
    }

    // The row's element, when it has one.
    element_of(row: Row | undefined): HTMLLIElement | undefined {
        return row ? this.shown.get(row) : undefined;
    }

    // The row of an element in the list, and the text a pointer over it may show in full.
    row_of(node: Element): Row | undefined {
        const li = node.closest("li.row") as HTMLElement | null;
        return li && this.ul.contains(li) ? this.rows.get(Number(li.dataset.id)) : undefined;
    }

    private take_tab_stop(row: Row): void {
        if (this.tab_row === row) return;
        const old = this.tab_row && this.shown.get(this.tab_row);
        if (old) old.tabIndex = -1;
        this.tab_row = row;
        const el = this.shown.get(row);
        if (el) el.tabIndex = 0;
    }

    focus(row: Row): void {
        if (row.index < 0) return;
        this.take_tab_stop(row);
        this.scroll_to(row);
        this.render();
        this.shown.get(row)?.focus({ preventScroll: true });
    }

    // One row's selection, drawn at once when it has an element.
    private mark(row: Row, on: boolean): void {
        if (row.selected === on) return;
        row.selected = on;
        this.selected_count += on ? 1 : -1;
        const el = this.shown.get(row);
        if (el) {
            el.classList.toggle("selected", on);
            el.setAttribute("aria-selected", String(on));
        }
    }

    // The rows shown from the anchor to `row`, both included.
    private range_to(row: Row): Row[] {
        const from = this.anchor && this.anchor.index >= 0 ? this.anchor.index : row.index;
        const [a, b] = from <= row.index ? [from, row.index] : [row.index, from];
        return this.view.slice(a, b + 1);
    }

    private click_select(row: Row, e: MouseEvent): void {
        const ctrl = e.ctrlKey || e.metaKey;
        this.take_tab_stop(row);
        this.shown.get(row)?.focus({ preventScroll: true });
        if (e.shiftKey) {
            const range = this.range_to(row);
            if (ctrl) {
                for (const r of range) this.mark(r, true);
                this.events.selected();
            } else {
                this.select(range);
            }
        } else if (ctrl) {
            this.toggle(row);
        } else {
            this.anchor = row;
            this.select([row]);
        }
    }

    private toggle(row: Row): void {
        this.mark(row, !row.selected);
        this.anchor = row;
        this.events.selected();
    }

    private key(e: KeyboardEvent): void {
        const current = this.row_of(e.target as Element);
        if (!current || e.target !== this.shown.get(current)) return;
        const view = this.view;
        const page = Math.max(1, Math.floor(this.ul.clientHeight / ROW_HEIGHT) - 1);
        const ctrl = e.ctrlKey || e.metaKey;
        if (ctrl && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "a") {
            e.preventDefault();
            this.select(view);
            return;
        }
        if (e.key === " " && !e.altKey) {
            e.preventDefault();
            if (e.shiftKey) this.select(this.range_to(current));
            else this.toggle(current);
            return;
        }
        if (e.key === "Escape" && this.selected_count > 0 && !ctrl) {
            e.preventDefault();
            this.select([]);
            return;
        }
        if ((e.key === "+" || e.key === "Add") && !ctrl && !e.altKey) {
            e.preventDefault();
            if (can_edit(current)) this.events.next_revision(this.acting_on(current));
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
        if (e.shiftKey) {
            if (!this.anchor || this.anchor.index < 0) this.anchor = current;
            this.focus(target);
            this.select(this.range_to(target));
        } else {
            this.focus(target);
        }
    }
}
