// The file list: one row per listed file, current name -> new name, size, what will happen, and during
// a batch its progress and result.
//
// A virtual list, built for tens of thousands of rows: the rows are plain records, and only those in
// view (and a few around them) have an element in the document, each placed at its offset inside a
// scroll box as tall as the whole list. Elements leaving the view are reused for rows coming into it.
// A report about a row writes to that row's element alone, when it has one. The elements stay in list
// order in the document, and each says its place (aria-posinset of aria-setsize), so a screen reader
// hears "3 of 2,000". Names and messages are inserted as text, never as markup.
//
// A name too long for its line takes more lines (fit.ts), which make its row taller; on wide windows
// each row also shows the folder it lies in (folders.ts).
//
// Keyboard: the list is one tab stop; Up/Down/Page Up/Page Down/Home/End move between rows, Delete or
// Backspace removes the focused row, Enter opens the artist box of a row without an artist. The row
// that holds the tab stop always keeps its element, wherever the list is scrolled.

import { NameFit, type Names } from "./fit";
import { folder_of, set_origin, type Origin } from "./folders";
import { clean, fit_name, resolve } from "./namer";
import type { FileEntry, NameParts } from "./types";
import { size_text, split_failure, will_rename } from "./words";

export type RowState = "pending" | "queued" | "active" | "done" | "failed";

export interface Row {
    readonly id: number;
    readonly entry: FileEntry;
    readonly parts: NameParts; // as listed
    readonly rename: boolean; // an MP3 source: renamed in place, not converted
    readonly duration: number | null; // seconds; null when unknown
    readonly suspect: boolean; // not an MP3, and its listing read neither a length nor tags
    artist: string; // typed by the user for a file without one; "" when none
    new_name: string; // with ".mp3"
    keeps_name: boolean; // an MP3 already named right: nothing to do
    state: RowState;
    percent: number;
    sentence: string; // a failure's plain sentence
    detail: string; // and the engine's line
    left_over: boolean; // a batch was stopped before it reached this row
    index: number; // its place among the rows shown, -1 when filtered out
}

// Heights in pixels: the style sheet lays rows out inside these.
export const ROW_HEIGHT = 60;
const FAILED_HEIGHT = 78;
const FAILED_DETAIL_HEIGHT = 96;
const PAD_TOP = 4; // the list's own padding, as in the style sheet
const OVERSCAN = 8; // rows kept on each side of the view

function height_of(row: Row): number {
    if (row.state !== "failed") return ROW_HEIGHT;
    return row.detail ? FAILED_DETAIL_HEIGHT : FAILED_HEIGHT;
}

export const can_take_artist = (row: Row) => row.parts.artistMissing && row.state !== "done";

// The parts with the user's artist, when there is one.
export function effective_parts(row: Pick<Row, "parts" | "artist">): NameParts {
    return row.artist && row.parts.artistMissing ? { ...row.parts, artist: row.artist, artistMissing: false } : row.parts;
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
    const e = document.createElement(tag);
    e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
}

const SVG = "http://www.w3.org/2000/svg";

function icon(d: string, size = 14): SVGSVGElement {
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", "0 0 16 16");
    svg.setAttribute("width", String(size));
    svg.setAttribute("height", String(size));
    svg.setAttribute("aria-hidden", "true");
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", d);
    path.setAttribute("stroke", "currentColor");
    path.setAttribute("stroke-width", "1.6");
    path.setAttribute("stroke-linecap", "round");
    path.setAttribute("stroke-linejoin", "round");
    path.setAttribute("fill", "none");
    svg.append(path);
    return svg;
}

const CROSS = "M4 4l8 8M12 4l-8 8";
const FOLDER = "M1.8 4.2h4.4l1.5 1.6h6.5v6.9H1.8z";
const SUSPECT = "may be unreadable";
const NO_PILLS: readonly string[] = [];
const PEN = "M10.5 3.5l2 2L6 12H4v-2l6.5-6.5z";

// The parts of a row's element that change.
interface Slots {
    kind: HTMLElement;
    from_first: HTMLElement;
    from_head: HTMLElement;
    from_tail: HTMLElement;
    missing: HTMLButtonElement;
    edit: HTMLButtonElement;
    new_first: HTMLElement;
    new_head: HTMLElement;
    new_tail: HTMLElement;
    folder: Text;
    size: HTMLElement;
    state: Text;
    sentence: HTMLElement;
    detail: HTMLElement;
    fill: HTMLElement;
}

function build_row(): [HTMLLIElement, Slots] {
    const li = element("li", "row");
    li.tabIndex = -1;
    const kind = element("span", "kind");
    const names = element("div", "names");
    const from_first = element("div", "first from-first");
    const line = element("div", "line");
    const from = element("div", "from");
    const from_head = element("span", "head");
    const from_tail = element("span", "tail");
    from.append(from_head, from_tail);
    const missing = element("button", "missing");
    missing.type = "button";
    missing.tabIndex = -1; // the keyboard uses Enter on the row
    missing.dataset.tip = "Type an artist for this file (Enter)";
    const edit = element("button", "edit-artist");
    edit.type = "button";
    edit.tabIndex = -1;
    edit.setAttribute("aria-label", "Change the artist");
    edit.dataset.tip = "Change the artist (Enter)";
    edit.append(icon(PEN, 12));
    const suspect = element("span", "suspect", SUSPECT);
    suspect.dataset.tip = "ffmpeg read neither a length nor tags from this file: converting it will probably fail";
    line.append(from, missing, edit, suspect);
    const to = element("div", "to");
    const arrow = element("span", "arrow", "\u2192");
    arrow.setAttribute("aria-hidden", "true");
    const fresh = element("span", "new");
    const new_first = element("span", "first");
    const second = element("span", "second");
    const new_head = element("span", "head");
    const new_tail = element("span", "tail");
    second.append(new_head, new_tail);
    fresh.append(new_first, second);
    to.append(arrow, element("span", "dir", "MP3/"), fresh);
    const sentence = element("div", "message");
    const detail = element("div", "detail");
    names.append(from_first, line, to, sentence, detail);
    const folder = element("div", "folder");
    const folder_name = document.createTextNode("");
    folder.append(icon(FOLDER, 13), folder_name);
    const meta = element("div", "meta");
    const state_el = element("span", "state");
    const state = document.createTextNode("");
    state_el.append(state);
    meta.append(element("span", "size"), state_el);
    const remove = element("button", "remove");
    remove.type = "button";
    remove.tabIndex = -1; // the keyboard removes with Delete on the row
    remove.setAttribute("aria-hidden", "true");
    remove.dataset.tip = "Remove from the list (Delete)";
    remove.append(icon(CROSS));
    const bar = element("div", "bar");
    const fill = element("div", "fill");
    bar.append(fill);
    li.append(kind, names, folder, meta, remove, bar);
    return [
        li,
        {
            kind,
            from_first,
            from_head,
            from_tail,
            missing,
            edit,
            new_first,
            new_head,
            new_tail,
            folder: folder_name,
            size: meta.firstElementChild as HTMLElement,
            state,
            sentence,
            detail,
            fill,
        },
    ];
}

// The whole lines of a name above its last, one block each.
function set_lines(el: HTMLElement, lines: readonly string[]): void {
    el.replaceChildren(...lines.map((line) => element("span", "", line)));
    el.hidden = lines.length === 0;
}

function missing_text(parts: NameParts): string {
    if (parts.artistMissing && parts.titleMissing) return "no artist or title";
    if (parts.artistMissing) return "no artist";
    if (parts.titleMissing) return "no title";
    return "";
}

function state_text(row: Row): string {
    switch (row.state) {
        case "pending":
            return row.keeps_name ? "Keeps name" : row.rename ? "Rename" : "Convert";
        case "queued":
            return "Waiting";
        case "active":
            return row.rename ? "Renaming" : `${row.percent}%`;
        case "done":
            return row.rename ? "Renamed" : "Converted";
        case "failed":
            return "Failed";
    }
}

// The parts as sent, or, for an entry without usable parts, the page's own reading of its name.
function parts_of(entry: FileEntry): NameParts {
    const p = entry.parts as Partial<NameParts> | undefined;
    if (
        p &&
        typeof p.title === "string" &&
        typeof p.artist === "string" &&
        Array.isArray(p.tags) &&
        typeof p.artistMissing === "boolean"
    ) {
        return p as NameParts;
    }
    return resolve(entry.name);
}

// Not an MP3, and its listing gave a duration of null (not merely none: older programs send no key)
// and no tags: the name parts are what the name alone gives.
function looks_unreadable(entry: FileEntry, parts: NameParts, rename: boolean): boolean {
    if (rename || entry.duration !== null) return false;
    const own = resolve(entry.name);
    return own.artist === parts.artist && own.title === parts.title;
}

function set_name(row: Row): void {
    const parts = effective_parts(row);
    row.new_name = fit_name(parts) + ".mp3";
    row.keeps_name = row.rename && row.entry.name === row.new_name;
}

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
    remove(row: Row): void;
    artist(row: Row): void; // the user wants to type an artist for this row
    scrolled(): void; // by the user, not by the page
}

export class FileList {
    private readonly rows: Row[] = []; // in list order
    private readonly by_id = new Map<number, Row>();
    private readonly paths = new Set<string>();
    private view: Row[] = this.rows; // the rows shown: all, or the failed ones
    private only_failed = false;
    private offsets = new Float64Array(1); // top of each shown row; the last one is the total height
    private layout_dirty = true;
    private frame = 0;
    private readonly shown = new Map<Row, HTMLLIElement>(); // the rows that have an element
    private readonly slots = new WeakMap<HTMLLIElement, Slots>();
    private readonly placed = new WeakMap<HTMLLIElement, number>(); // offset last written
    private readonly pool: HTMLLIElement[] = [];
    private total_height = -1;
    private set_size = -1;
    private next_id = 1;
    private tab_row: Row | null = null; // the row that holds the list's tab stop
    private expected_top = NaN; // where the page last scrolled the list to, until the list says so
    private readonly fit = new NameFit();
    private folder_mode = false; // "MP3/" shows before the new names of converted files
    private remeasure = true; // the list's width may have changed since the names' column was measured

    constructor(
        readonly ul: HTMLUListElement,
        private readonly events: ListEvents,
    ) {
        ul.tabIndex = -1;
        ul.addEventListener("click", (e) => {
            const target = e.target as Element;
            const row = this.row_of(target);
            if (!row) return;
            if (target.closest(".remove")) this.events.remove(row);
            else if (target.closest(".missing, .edit-artist") && can_take_artist(row)) this.events.artist(row);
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
        return this.rows.length;
    }

    get shown_count(): number {
        return this.view.length;
    }

    get showing_failed(): boolean {
        return this.only_failed;
    }

    all(): readonly Row[] {
        return this.rows;
    }

    get(id: number): Row | undefined {
        return this.by_id.get(id);
    }

    // Appends one row per entry, in order, each with a new id, from the listing whose `origin` is given.
    // Entries that are not objects, and paths already in the list, are skipped; says how many were skipped
    // for being in the list already.
    add(entries: readonly FileEntry[], origin?: Origin): { added: Row[]; skipped: number } {
        const added: Row[] = [];
        let skipped = 0;
        for (const raw of entries) {
            if (!raw || typeof raw !== "object") continue;
            const entry: FileEntry = {
                name: String(raw.name ?? ""),
                path: String(raw.path ?? ""),
                size: Number(raw.size),
                parts: raw.parts,
            };
            if ("duration" in raw) entry.duration = raw.duration;
            if (entry.path !== "") {
                if (this.paths.has(entry.path)) {
                    ++skipped;
                    continue;
                }
                this.paths.add(entry.path);
            }
            const parts = parts_of(entry);
            const rename = will_rename(entry.name);
            const d = Number(entry.duration);
            const row: Row = {
                id: this.next_id++,
                entry,
                parts,
                rename,
                duration: entry.duration != null && Number.isFinite(d) && d > 0 ? d : null,
                suspect: looks_unreadable(entry, parts, rename),
                artist: "",
                new_name: "",
                keeps_name: false,
                state: "pending",
                percent: 0,
                sentence: "",
                detail: "",
                left_over: false,
                index: -1,
            };
            set_name(row);
            if (origin) set_origin(row, origin);
            this.rows.push(row);
            this.by_id.set(row.id, row);
            added.push(row);
        }
        if (added.length > 0) {
            if (this.only_failed) this.show_failed(false);
            this.layout_dirty = true;
            if (!this.tab_row) this.tab_row = added[0];
            this.render();
        }
        return { added, skipped };
    }

    remove(row: Row): void {
        if (this.by_id.get(row.id) !== row) return;
        const had_focus = this.shown.get(row)?.contains(document.activeElement) ?? false;
        const next = row.index >= 0 ? (this.view[row.index + 1] ?? this.view[row.index - 1]) : undefined;
        this.by_id.delete(row.id);
        this.paths.delete(row.entry.path);
        this.rows.splice(this.rows.indexOf(row), 1);
        if (this.view !== this.rows) {
            const at = this.view.indexOf(row);
            if (at >= 0) this.view.splice(at, 1);
        }
        if (this.tab_row === row) this.tab_row = next ?? this.view[0] ?? null;
        this.layout_dirty = true;
        this.render();
        if (had_focus && this.tab_row) this.focus(this.tab_row);
        if (this.only_failed && this.view.length === 0) this.show_failed(false);
    }

    clear(): void {
        this.rows.length = 0;
        this.by_id.clear();
        this.paths.clear();
        this.only_failed = false;
        this.view = this.rows;
        this.tab_row = null;
        this.layout_dirty = true;
        this.render();
    }

    // Shows the failed rows alone, or all rows again.
    show_failed(on: boolean): void {
        if (on === this.only_failed) return;
        this.only_failed = on;
        for (const row of this.view) row.index = -1;
        this.view = on ? this.rows.filter((r) => r.state === "failed") : this.rows;
        if (!this.tab_row || !this.view.includes(this.tab_row)) this.tab_row = this.view[0] ?? null;
        this.layout_dirty = true;
        this.ul.scrollTop = 0;
        this.render();
    }

    // True when the keyboard focus is in the list (the caller then moves it somewhere useful when the
    // list empties).
    has_focus(): boolean {
        return this.ul.contains(document.activeElement);
    }

    // State changes. Each writes to its own row's element only; a change of height moves the rows
    // below it at the next frame.
    set_state(row: Row, state: RowState): void {
        if (row.state === state) return;
        const height = this.height(row);
        row.state = state;
        if (state === "queued" || state === "pending") row.percent = 0;
        if (state === "queued") {
            row.sentence = "";
            row.detail = "";
            row.left_over = false;
        }
        this.repaint(row, height);
    }

    set_percent(row: Row, percent: number): void {
        const height = this.height(row);
        row.state = "active";
        row.percent = percent;
        const el = this.shown.get(row);
        if (!el) return;
        if (height !== this.height(row)) return this.repaint(row, height);
        const s = this.slots.get(el)!;
        if (el.dataset.state !== "active") el.dataset.state = "active";
        s.state.data = state_text(row);
        s.fill.style.transform = `scaleX(${percent / 100})`;
    }

    set_failed(row: Row, message: string): void {
        const height = this.height(row);
        row.state = "failed";
        ({ sentence: row.sentence, detail: row.detail } = split_failure(message));
        this.repaint(row, height);
    }

    // The user's artist for these rows ("" takes it away); their new names follow at once.
    set_artist(rows: Iterable<Row>, artist: string): void {
        const value = clean(artist);
        for (const row of rows) {
            if (!can_take_artist(row)) continue;
            const height = this.height(row);
            row.artist = value;
            set_name(row);
            this.repaint(row, height);
        }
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
            const tab = this.tab_row && this.tab_row.index >= 0 ? this.tab_row : null;
            if (tab && tab.index < first) wanted.push(tab);
            for (let i = first; i <= last; ++i) wanted.push(view[i]);
            if (tab && tab.index > last) wanted.push(tab);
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
                el = this.pool.pop() ?? this.new_element();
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
        // The names' column may have changed its width (the window resized, the first rows shown).
        if (prev && this.remeasure) {
            this.remeasure = false;
            if (this.fit.measure(prev as HTMLElement)) this.refit();
        }
    }

    // Lays the rows out again and repaints those shown: their names' lines depend on the list's width and
    // on the output choice (whether "MP3/" stands before the new names).
    refit(): void {
        this.folder_mode = this.ul.classList.contains("mode-folder");
        this.layout_dirty = true;
        for (const [row, el] of this.shown) this.paint(el, row);
        this.render();
    }

    private height(row: Row): number {
        return this.fit.ready ? height_of(row) + this.fit.extra(row, this.names_of(row)) : height_of(row);
    }

    // What the row's names show, for fitting them.
    private names_of(row: Row): Names {
        const miss = row.artist ? "" : missing_text(row.parts);
        const pills = miss ? (row.suspect ? [miss, SUSPECT] : [miss]) : row.suspect ? [SUSPECT] : NO_PILLS;
        return {
            from: row.entry.name,
            pills,
            pen: row.artist !== "",
            to: row.new_name,
            labels: effective_parts(row).tags,
            dir: this.folder_mode && !row.rename,
        };
    }

    private new_element(): HTMLLIElement {
        const [li, slots] = build_row();
        this.slots.set(li, slots);
        return li;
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
        const s = this.slots.get(el)!;
        el.dataset.id = String(row.id);
        el.dataset.state = row.state;
        el.className = "row";
        if (row.rename) el.classList.add("rename");
        if (row.keeps_name) el.classList.add("keeps-name");
        if (row.suspect) el.classList.add("unreadable");
        if (row.detail) el.classList.add("has-detail");
        el.style.height = `${this.height(row)}px`;
        el.tabIndex = row === this.tab_row ? 0 : -1;
        el.setAttribute("aria-setsize", String(this.view.length));
        el.setAttribute("aria-posinset", String(row.index + 1));
        el.setAttribute("aria-keyshortcuts", can_take_artist(row) ? "Delete Enter" : "Delete");
        s.kind.textContent = row.parts.ext ? row.parts.ext.toUpperCase() : "FILE";
        const names = this.names_of(row);
        const from = this.fit.from_lines(row, names);
        set_lines(s.from_first, from.lines);
        s.from_head.textContent = from.head;
        s.from_tail.textContent = from.tail;
        const to = this.fit.to_lines(row, names);
        set_lines(s.new_first, to.lines);
        s.new_head.textContent = to.head;
        s.new_tail.textContent = to.tail;
        s.folder.data = folder_of(row);
        const miss = row.artist ? "" : missing_text(row.parts);
        s.missing.textContent = miss;
        s.missing.hidden = miss === "";
        s.missing.disabled = !can_take_artist(row);
        if (row.parts.artistMissing) s.missing.setAttribute("aria-label", `${miss}: type one`);
        else s.missing.removeAttribute("aria-label");
        s.edit.hidden = !row.artist;
        s.edit.disabled = !can_take_artist(row);
        s.size.textContent = size_text(row.entry.size);
        s.state.data = state_text(row);
        s.fill.style.transform =
            row.state === "active" ? `scaleX(${row.percent / 100})` : row.state === "done" ? "scaleX(1)" : "";
        s.sentence.textContent = row.sentence;
        s.detail.textContent = row.detail;
    }

    private repaint(row: Row, old_height: number): void {
        const el = this.shown.get(row);
        if (el) this.paint(el, row);
        if (this.height(row) !== old_height) {
            this.layout_dirty = true;
            if (!this.frame) this.frame = requestAnimationFrame(() => ((this.frame = 0), this.render()));
        }
    }

    // The row of an element in the list, and the text a pointer over it may show in full.
    row_of(node: Element): Row | undefined {
        const li = node.closest("li.row") as HTMLElement | null;
        return li && this.ul.contains(li) ? this.by_id.get(Number(li.dataset.id)) : undefined;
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

    private key(e: KeyboardEvent): void {
        const current = this.row_of(e.target as Element);
        if (!current || e.target !== this.shown.get(current)) return;
        const view = this.view;
        const page = Math.max(1, Math.floor(this.ul.clientHeight / ROW_HEIGHT) - 1);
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
                this.events.remove(current);
                return;
            case "Enter":
                if (!can_take_artist(current)) return;
                e.preventDefault();
                this.events.artist(current);
                return;
            default:
                return;
        }
        e.preventDefault();
        if (target) this.focus(target);
    }
}
