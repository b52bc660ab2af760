// The list's view: built for tens of thousands of rows, it gives an element only to the rows in view (and a
// few around them), each placed at its offset (offsets.ts) inside a scroll box as tall as the whole list.
// Elements leaving the view are reused for rows coming into it. A change of one row draws that row's
// element alone, when it has one. The elements stay in list order in the document, and each says its
// place (aria-posinset of aria-setsize), so a screen reader hears "3 of 2,000".
//
// A name too long for its line takes more lines (fit.ts), which make its row taller; on wide windows each
// row also shows the folder it lies in (folders.ts). A pending row's new name follows the output choice
// ("MP3/" or the chosen folder's name before it); a finished one keeps where its result went.
//
// The row that holds the list's tab stop, and the row being edited, always keep their elements, wherever
// the list is scrolled. The row being edited has its editor (edits/row_editor.ts) right below it, in the
// room the list leaves there.

import { resolve } from "../naming/rules";
import { NameFit, type Names } from "./fit";
import { RowOffsets } from "./offsets";
import { new_row_element, paint_row, pills_of } from "./row_view";
import { effective_parts, height_of, Rows, type Row } from "./rows";

const PAD_TOP = 4; // the list's own padding, as in the style sheet
const OVERSCAN = 8; // rows kept on each side of the view

// The room below a row that its editor takes, in px, as in the style sheet.
export const EDITOR_HEIGHT = 112;

export class ListView {
    private readonly offsets = new RowOffsets(); // of the rows shown
    private layout_dirty = true;
    private frame = 0;
    private readonly elements = new Map<Row, HTMLLIElement>(); // the rows that have an element
    private readonly placed = new WeakMap<HTMLLIElement, number>(); // offset last written
    private readonly pool: HTMLLIElement[] = [];
    private total_height = -1;
    private set_size = -1;
    private expected_top = NaN; // where the page last scrolled the list to, until the list says so
    private readonly fit = new NameFit();
    private dir = ""; // what stands before the new names of files to convert ("MP3/", "Exports/")
    private remeasure = true; // the list's width may have changed since the names' column was measured
    private editing: Row | null = null; // the row whose editor is open
    // Over the list, right after it: the editor of the row being edited lies there, placed below its row
    // (a list box holds nothing but its options).
    private readonly layer = document.createElement("div");
    tab_row: Row | null = null; // the row that holds the list's tab stop (drawn as its element is painted)

    // `rows` gives the rows shown, in order; `scrolled` hears of a scroll by the user, not by the page.
    constructor(
        readonly ul: HTMLUListElement,
        private readonly rows: () => readonly Row[],
        scrolled: () => void,
    ) {
        this.layer.className = "editor-layer";
        this.layer.hidden = true;
        ul.after(this.layer);
        ul.addEventListener("scroll", () => {
            const by_page = Math.abs(ul.scrollTop - this.expected_top) < 2;
            this.expected_top = NaN;
            this.render();
            if (!by_page) scrolled();
        });
        new ResizeObserver(() => {
            this.remeasure = true;
            this.render();
        }).observe(ul);
    }

    // The rows shown, or their heights, changed: they are laid out again at the next render().
    invalidate(): void {
        this.layout_dirty = true;
    }

    // Puts into the document the elements of the rows in view, and takes away the others.
    render(): void {
        if (this.frame) {
            cancelAnimationFrame(this.frame);
            this.frame = 0;
        }
        this.relayout();
        const view = this.rows();
        const n = view.length;
        const total = this.offsets.total;
        if (total !== this.total_height) {
            this.total_height = total;
            this.ul.style.setProperty("--total", `${total}px`);
        }
        const wanted: Row[] = [];
        if (n > 0) {
            // While the list is hidden it has no height: assume the window's.
            const height = this.ul.clientHeight || window.innerHeight;
            const top = Math.max(0, this.ul.scrollTop - PAD_TOP);
            const first = Math.max(0, this.offsets.row_at(top) - OVERSCAN);
            const last = Math.min(n - 1, this.offsets.row_at(top + height) + OVERSCAN);
            // Kept whatever is in view: the tab stop and the row being edited, in list order.
            const kept = [this.tab_row, this.editing].filter((r): r is Row => r !== null && r.index >= 0);
            kept.sort((a, b) => a.index - b.index);
            for (const r of kept) if (r.index < first && !wanted.includes(r)) wanted.push(r);
            for (let i = first; i <= last; ++i) wanted.push(view[i]);
            for (const r of kept) if (r.index > last && !wanted.includes(r)) wanted.push(r);
        }
        const keep = new Set(wanted);
        for (const [row, el] of this.elements) {
            if (keep.has(row)) continue;
            this.elements.delete(row);
            el.remove();
            this.pool.push(el);
        }
        const size_changed = n !== this.set_size;
        this.set_size = n;
        let prev: ChildNode | null = null;
        for (const row of wanted) {
            let el = this.elements.get(row);
            if (!el) {
                el = this.pool.pop() ?? new_row_element();
                this.elements.set(row, el);
                this.paint(el, row);
            } else if (size_changed) {
                el.setAttribute("aria-setsize", String(n));
            }
            const y = this.offsets.top(row.index);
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
        for (const [row, el] of this.elements) this.paint(el, row);
        this.render();
    }

    // What stands before the new names of the files still to convert: "MP3/", the chosen folder's name
    // and "/", or "" beside the sources.
    set_dir(dir: string): void {
        if (dir === this.dir) return;
        this.dir = dir;
        this.refit();
    }

    // Changes one row's record (`change` answers false when it changed nothing), then draws the row again,
    // when it is in view: all of it, or only what `paint_part` draws while the row keeps its height. A row
    // whose height changed moves the rows below it at the next frame.
    change(row: Row, change: () => boolean | void, paint_part?: (el: HTMLLIElement, row: Row) => void): void {
        const height = this.height(row);
        if (change() === false) return;
        const el = this.elements.get(row);
        const same = this.height(row) === height;
        if (el && same && paint_part) paint_part(el, row);
        else if (el) this.paint(el, row);
        if (!same) {
            this.layout_dirty = true;
            if (!this.frame) this.frame = requestAnimationFrame(() => ((this.frame = 0), this.render()));
        }
    }

    // Draws a row again, when it is in view, after something beside its record changed.
    redraw(row: Row): void {
        const el = this.elements.get(row);
        if (el) this.paint(el, row);
    }

    // The row's element, when it has one.
    element_of(row: Row | undefined): HTMLLIElement | undefined {
        return row ? this.elements.get(row) : undefined;
    }

    // A row's selection, drawn at once when it has an element.
    mark(row: Row, on: boolean): void {
        const el = this.elements.get(row);
        if (el) {
            el.classList.toggle("selected", on);
            el.setAttribute("aria-selected", String(on));
        }
    }

    take_tab_stop(row: Row): void {
        if (this.tab_row === row) return;
        const old = this.tab_row && this.elements.get(this.tab_row);
        if (old) old.tabIndex = -1;
        this.tab_row = row;
        const el = this.elements.get(row);
        if (el) el.tabIndex = 0;
    }

    focus(row: Row): void {
        if (row.index < 0) return;
        this.take_tab_stop(row);
        this.scroll_to(row);
        this.render();
        this.elements.get(row)?.focus({ preventScroll: true });
    }

    // Whether the row is wholly in view.
    in_view(row: Row): boolean {
        if (row.index < 0) return false;
        this.relayout();
        const top = this.offsets.top(row.index) + PAD_TOP;
        const bottom = top + this.height(row);
        return top >= this.ul.scrollTop - 1 && bottom <= this.ul.scrollTop + this.ul.clientHeight + 1;
    }

    // Scrolls just enough to show the row whole (or, with `middle`, to show it a third of the way down).
    scroll_to(row: Row, middle = false): void {
        if (row.index < 0) return;
        this.relayout();
        const top = this.offsets.top(row.index) + PAD_TOP;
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
        const y = PAD_TOP + this.offsets.top(row.index) + this.row_height(row) - ul.scrollTop;
        const at = `translateY(${y}px)`;
        if (editor.style.transform !== at) editor.style.transform = at;
    }

    // ---- one row drawn ----

    // Lays out a made-up row where nothing shows it, and reads the names' fonts from it. A new page finds
    // the rows' fonts (a font match for each family, size and weight they use) the first time it lays out a
    // row: done while the page waits for files, that no longer holds back the first rows of the first drop
    // (by a tenth of a second and more on a busy machine).
    warm_up(): void {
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

    // The row's own height.
    private row_height(row: Row): number {
        return this.fit.ready ? height_of(row) + this.fit.extra(row, this.names_of(row)) : height_of(row);
    }

    // ... and with its editor below it when open.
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
        const view = this.rows();
        this.offsets.layout(view.length, (i) => {
            const row = view[i];
            row.index = i;
            return this.height(row);
        });
    }

    // Writes a row into its element, all of it.
    private paint(el: HTMLLIElement, row: Row): void {
        const names = this.names_of(row);
        paint_row(el, row, {
            index: row.index,
            set_size: this.rows().length,
            tab_stop: row === this.tab_row,
            height: this.row_height(row),
            from: this.fit.from_lines(row, names),
            to: this.fit.to_lines(row, names),
            dir: names.dir,
        });
    }
}
