// The file list: one row per listed file, current name -> new name, size, what will happen, and during
// a batch its progress and result.
//
// Built for thousands of rows: rows are cloned from one template and inserted in one fragment; every
// update writes to its own row only and never reads layout; rows off screen are skipped by the browser
// (content-visibility in the style sheet). Names and messages are inserted as text, never as markup.
//
// Keyboard: the list is one tab stop; Up/Down/Home/End move between rows, Delete or Backspace removes
// the focused row.

import { format_name, resolve } from "./namer";
import type { FileEntry, NameParts } from "./types";
import { size_text, will_rename } from "./words";

export type RowState = "pending" | "queued" | "active" | "done" | "failed";

export interface Row {
    readonly id: number;
    readonly entry: FileEntry;
    readonly rename: boolean; // an MP3 source: renamed in place, not converted
    readonly new_name: string; // with ".mp3"
    state: RowState;
    readonly el: HTMLLIElement;
    readonly fill: HTMLElement;
    readonly status: Text;
    readonly message: HTMLElement;
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] {
    const e = document.createElement(tag);
    e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
}

const SVG = "http://www.w3.org/2000/svg";

function cross_icon(): SVGSVGElement {
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", "0 0 16 16");
    svg.setAttribute("width", "14");
    svg.setAttribute("height", "14");
    const path = document.createElementNS(SVG, "path");
    path.setAttribute("d", "M4 4l8 8M12 4l-8 8");
    path.setAttribute("stroke", "currentColor");
    path.setAttribute("stroke-width", "1.6");
    path.setAttribute("stroke-linecap", "round");
    path.setAttribute("fill", "none");
    svg.append(path);
    return svg;
}

function build_template(): HTMLLIElement {
    const li = element("li", "row");
    li.tabIndex = -1;
    li.dataset.state = "pending";
    li.setAttribute("aria-keyshortcuts", "Delete");
    const kind = element("span", "kind");
    const names = element("div", "names");
    const from = element("div", "from");
    const to = element("div", "to");
    const arrow = element("span", "arrow", "\u2192");
    arrow.setAttribute("aria-hidden", "true");
    to.append(arrow, element("span", "dir", "MP3/"), element("span", "new"), element("span", "missing"));
    names.append(from, to, element("div", "message"));
    const meta = element("div", "meta");
    meta.append(element("span", "size"), element("span", "state"));
    const remove = element("button", "remove");
    remove.type = "button";
    remove.tabIndex = -1; // the keyboard removes with Delete on the row
    remove.setAttribute("aria-hidden", "true");
    remove.title = "Remove from the list";
    remove.append(cross_icon());
    const bar = element("div", "bar");
    bar.append(element("div", "fill"));
    li.append(kind, names, meta, remove, bar);
    return li;
}

function missing_text(parts: NameParts): string {
    if (parts.artistMissing && parts.titleMissing) return "no artist or title";
    if (parts.artistMissing) return "no artist";
    if (parts.titleMissing) return "no title";
    return "";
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

export class FileList {
    private readonly rows = new Map<number, Row>();
    private readonly template = build_template();
    private next_id = 1;
    private focus_row: Row | null = null; // the row that holds the list's tab stop

    constructor(
        readonly ul: HTMLUListElement,
        private readonly on_remove: (row: Row) => void,
    ) {
        ul.tabIndex = -1;
        ul.addEventListener("click", (e) => {
            const button = (e.target as Element).closest(".remove");
            const row = button && this.row_of(button);
            if (row) this.on_remove(row);
        });
        ul.addEventListener("keydown", (e) => this.key(e));
        ul.addEventListener("focusin", (e) => {
            const row = this.row_of(e.target as Element);
            if (row) this.take_tab_stop(row);
        });
    }

    get size(): number {
        return this.rows.size;
    }

    all(): IterableIterator<Row> {
        return this.rows.values();
    }

    get(id: number): Row | undefined {
        return this.rows.get(id);
    }

    // Appends one row per entry, in order, each with a new id. Entries that are not objects are skipped.
    add(entries: readonly FileEntry[]): Row[] {
        const fragment = document.createDocumentFragment();
        const added: Row[] = [];
        for (const raw of entries) {
            if (!raw || typeof raw !== "object") continue;
            const entry: FileEntry = {
                name: String(raw.name ?? ""),
                path: String(raw.path ?? ""),
                size: Number(raw.size),
                parts: raw.parts,
            };
            const parts = parts_of(entry);
            const row = this.make_row(entry, parts);
            fragment.append(row.el);
            this.rows.set(row.id, row);
            added.push(row);
        }
        this.ul.append(fragment);
        if (this.rows.size === added.length && added.length > 0) {
            this.focus_row = null;
            this.take_tab_stop(added[0]);
        }
        return added;
    }

    private make_row(entry: FileEntry, parts: NameParts): Row {
        const el = this.template.cloneNode(true) as HTMLLIElement;
        const id = this.next_id++;
        const rename = will_rename(entry.name);
        const new_name = format_name(parts) + ".mp3";
        const [kind, names, meta, , bar] = el.children as unknown as HTMLElement[];
        const [from, to, message] = names.children as unknown as HTMLElement[];
        const [, , fresh, missing] = to.children as unknown as HTMLElement[];
        const [size, status_el] = meta.children as unknown as HTMLElement[];

        el.dataset.id = String(id);
        if (rename) el.classList.add("rename");
        kind.textContent = parts.ext ? parts.ext.toUpperCase() : "FILE";
        from.textContent = entry.name;
        from.title = entry.path && entry.path !== entry.name ? `${entry.name}\n${entry.path}` : entry.name;
        fresh.textContent = new_name;
        fresh.title = new_name;
        const miss = missing_text(parts);
        if (miss) missing.textContent = miss;
        else missing.remove();
        size.textContent = size_text(entry.size);
        const status = document.createTextNode(rename ? "Rename" : "Convert");
        status_el.append(status);
        return {
            id,
            entry,
            rename,
            new_name,
            state: "pending",
            el,
            fill: bar.firstElementChild as HTMLElement,
            status,
            message,
        };
    }

    remove(row: Row): void {
        if (!this.rows.delete(row.id)) return;
        const had_focus = row.el.contains(document.activeElement);
        const next = (row.el.nextElementSibling ?? row.el.previousElementSibling) as HTMLElement | null;
        row.el.remove();
        if (this.focus_row === row) {
            this.focus_row = null;
            const other = next && this.row_of(next);
            if (other && had_focus) this.focus(other);
            else if (other) this.take_tab_stop(other);
        }
    }

    clear(): void {
        this.rows.clear();
        this.focus_row = null;
        this.ul.textContent = "";
    }

    // True when the keyboard focus is in the list (the caller then moves it somewhere useful when the
    // list empties).
    has_focus(): boolean {
        return this.ul.contains(document.activeElement);
    }

    // State changes. Each touches its own row only.
    set_state(row: Row, state: RowState): void {
        if (row.state === state) return;
        row.state = state;
        row.el.dataset.state = state;
        switch (state) {
            case "pending":
                row.status.data = row.rename ? "Rename" : "Convert";
                row.fill.style.transform = "";
                break;
            case "queued":
                row.status.data = "Waiting";
                row.fill.style.transform = "";
                row.message.textContent = "";
                break;
            case "active":
                row.status.data = row.rename ? "Renaming" : "0%";
                break;
            case "done":
                row.status.data = row.rename ? "Renamed" : "Converted";
                row.fill.style.transform = "scaleX(1)";
                break;
            case "failed":
                row.status.data = "Failed";
                break;
        }
    }

    set_percent(row: Row, percent: number): void {
        this.set_state(row, "active");
        if (!row.rename) row.status.data = `${percent}%`;
        row.fill.style.transform = `scaleX(${percent / 100})`;
    }

    set_failed(row: Row, message: string): void {
        this.set_state(row, "failed");
        row.message.textContent = message;
        row.message.title = message;
    }

    private row_of(node: Element): Row | undefined {
        const li = node.closest("li.row") as HTMLElement | null;
        return li ? this.rows.get(Number(li.dataset.id)) : undefined;
    }

    private take_tab_stop(row: Row): void {
        if (this.focus_row === row) return;
        if (this.focus_row) this.focus_row.el.tabIndex = -1;
        this.focus_row = row;
        row.el.tabIndex = 0;
    }

    private focus(row: Row): void {
        this.take_tab_stop(row);
        row.el.focus();
    }

    private key(e: KeyboardEvent): void {
        const current = this.row_of(e.target as Element);
        if (!current) return;
        let target: Element | null = null;
        switch (e.key) {
            case "ArrowDown":
                target = current.el.nextElementSibling;
                break;
            case "ArrowUp":
                target = current.el.previousElementSibling;
                break;
            case "Home":
                target = this.ul.firstElementChild;
                break;
            case "End":
                target = this.ul.lastElementChild;
                break;
            case "Delete":
            case "Backspace":
                e.preventDefault();
                this.on_remove(current);
                return;
            default:
                return;
        }
        e.preventDefault();
        const row = target && this.row_of(target);
        if (row) {
            this.focus(row);
            row.el.scrollIntoView({ block: "nearest" });
        }
    }
}
