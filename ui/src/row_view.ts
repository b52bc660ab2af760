// The row view: one row's element and how a record is drawn into it. Elements are made once and reused
// for whichever record comes into view (the virtual list, list.ts, places them); names and messages are
// inserted as text, never as markup.

import { can_take_artist, effective_parts, height_of, type Row } from "./rows";
import type { NameParts } from "./types";
import { name_tail, new_name_halves, size_text } from "./words";

const KEEP_TAIL = 14; // characters of a current name that stay in view when it is shortened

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
const PEN = "M10.5 3.5l2 2L6 12H4v-2l6.5-6.5z";

// The parts of a row's element that change.
interface Slots {
    kind: HTMLElement;
    from_head: HTMLElement;
    from_tail: HTMLElement;
    missing: HTMLButtonElement;
    edit: HTMLButtonElement;
    new_head: HTMLElement;
    new_tail: HTMLElement;
    size: HTMLElement;
    state: Text;
    sentence: HTMLElement;
    detail: HTMLElement;
    fill: HTMLElement;
}

const slots = new WeakMap<HTMLLIElement, Slots>();

// A new, empty row element.
export function new_row_element(): HTMLLIElement {
    const li = element("li", "row");
    li.tabIndex = -1;
    const kind = element("span", "kind");
    const names = element("div", "names");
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
    const suspect = element("span", "suspect", "may be unreadable");
    suspect.dataset.tip = "ffmpeg read neither a length nor tags from this file: converting it will probably fail";
    line.append(from, missing, edit, suspect);
    const to = element("div", "to");
    const arrow = element("span", "arrow", "\u2192");
    arrow.setAttribute("aria-hidden", "true");
    const fresh = element("span", "new");
    const new_head = element("span", "head");
    const new_tail = element("span", "tail");
    fresh.append(new_head, new_tail);
    to.append(arrow, element("span", "dir", "MP3/"), fresh);
    const sentence = element("div", "message");
    const detail = element("div", "detail");
    names.append(line, to, sentence, detail);
    const meta = element("div", "meta");
    const state_el = element("span", "state");
    const state = document.createTextNode("");
    state_el.append(state);
    const size = element("span", "size");
    meta.append(size, state_el);
    const remove = element("button", "remove");
    remove.type = "button";
    remove.tabIndex = -1; // the keyboard removes with Delete on the row
    remove.setAttribute("aria-hidden", "true");
    remove.dataset.tip = "Remove from the list (Delete)";
    remove.append(icon(CROSS));
    const bar = element("div", "bar");
    const fill = element("div", "fill");
    bar.append(fill);
    li.append(kind, names, meta, remove, bar);
    slots.set(li, { kind, from_head, from_tail, missing, edit, new_head, new_tail, size, state, sentence, detail, fill });
    return li;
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

// Draws the whole record into its element. `place`: its position among `set_size` rows shown, from 0;
// `tab_stop`: whether it holds the list's tab stop.
export function paint_row(el: HTMLLIElement, row: Row, place: { index: number; set_size: number; tab_stop: boolean }): void {
    const s = slots.get(el)!;
    el.dataset.id = String(row.id);
    el.dataset.state = row.state;
    el.className = "row";
    if (row.rename) el.classList.add("rename");
    if (row.keeps_name) el.classList.add("keeps-name");
    if (row.suspect) el.classList.add("unreadable");
    if (row.detail) el.classList.add("has-detail");
    el.style.height = `${height_of(row)}px`;
    el.tabIndex = place.tab_stop ? 0 : -1;
    el.setAttribute("aria-setsize", String(place.set_size));
    el.setAttribute("aria-posinset", String(place.index + 1));
    el.setAttribute("aria-keyshortcuts", can_take_artist(row) ? "Delete Enter" : "Delete");
    s.kind.textContent = row.parts.ext ? row.parts.ext.toUpperCase() : "FILE";
    const [from_head, from_tail] = name_tail(row.entry.name, KEEP_TAIL);
    s.from_head.textContent = from_head;
    s.from_tail.textContent = from_tail;
    const parts = effective_parts(row);
    const [new_head, new_tail] = new_name_halves(row.new_name.slice(0, -4), parts.tags);
    s.new_head.textContent = new_head;
    s.new_tail.textContent = new_tail;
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

// Draws only a running row's percent: the one change that comes many times a second.
export function paint_percent(el: HTMLLIElement, row: Row): void {
    const s = slots.get(el)!;
    if (el.dataset.state !== "active") el.dataset.state = "active";
    s.state.data = state_text(row);
    s.fill.style.transform = `scaleX(${row.percent / 100})`;
}
