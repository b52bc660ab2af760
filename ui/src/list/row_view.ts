// The row view: one row's element and how a record is drawn into it. Elements are made once and reused
// for whichever record comes into view (the virtual list, list.ts, places them and says how the names fit);
// names and messages are inserted as text, never as markup.
//
// A row is an option of the list box: what it offers the pointer (remove, edit, next revision, the "no
// artist" pill) are plain elements, not buttons, since an option holds no controls; the keyboard has the
// row's own keys for each (Delete, Enter, "+", S to accept a suggestion).

import type { NameParts } from "../host/types";
import { clock, play_state_of } from "../player/player";
import { size_text } from "../shell/words";
import type { Painted } from "./fit";
import { folder_of } from "./folders";
import { clip_warning, readout_parts, result_readout_parts } from "./levels";
import { can_edit, effective_parts, is_accepted, is_row_edited, offers_suggestion, type Row } from "./rows";
import { new_suggestion_line, paint_suggestion_line } from "./suggestion_line";
import { new_waveform_element, paint_waveform } from "./waveform";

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
const EDITED = "edited";
const SUGGESTED = "suggested";
const EDITED_TIP = "Named by you, not by the naming rules (Enter to change it, or to go back to the rules' name)";
const SUGGESTED_TIP = "Named as suggested, which you accepted (Ctrl+Z takes it back, Enter changes it)";
const NO_PILLS: readonly string[] = [];
const PEN = "M10.5 3.5l2 2L6 12H4v-2l6.5-6.5z";
const PLUS = "M8 3.5v9M3.5 8h9";
const PLAY = "M5 3.5v9l7-4.5z";
const PAUSE = "M5.5 3.5v9M10.5 3.5v9";
export const PLAY_TIP = "Play (P); Left and Right go back and on 5 s";
const PAUSE_TIP = "Pause (P); Left and Right go back and on 5 s";

// The parts of a row's element that change.
interface Slots {
    kind: HTMLElement;
    from_first: HTMLElement;
    from_head: HTMLElement;
    from_tail: HTMLElement;
    missing: HTMLElement;
    edited: HTMLElement;
    suggestion: HTMLElement;
    new_first: HTMLElement;
    new_head: HTMLElement;
    new_tail: HTMLElement;
    dir: HTMLElement;
    folder: Text;
    loudness: Text;
    peak: Text;
    mp3_loudness: Text;
    mp3_peak: Text;
    clip: HTMLElement;
    clip_text: HTMLElement;
    mp3_levels: HTMLElement;
    size: HTMLElement;
    state: Text;
    sentence: HTMLElement;
    detail: HTMLElement;
    fill: HTMLElement;
    wave: HTMLElement;
    play: HTMLElement;
    play_icon: SVGPathElement;
}

const slots = new WeakMap<HTMLLIElement, Slots>();
let described = 0;

// A new, empty row element.
export function new_row_element(): HTMLLIElement {
    const li = element("li", "row");
    li.tabIndex = -1;
    li.setAttribute("role", "option");
    const kind = element("span", "kind");
    // The play control, over the kind badge: shown on hover, and while the row plays (with its time).
    const play = element("span", "play");
    play.setAttribute("aria-hidden", "true");
    play.dataset.tip = PLAY_TIP;
    const play_svg = icon(PLAY, 13);
    play.append(play_svg, element("span", "play-time"));
    const names = element("div", "names");
    const from_first = element("div", "first from-first");
    const line = element("div", "line");
    const from = element("div", "from");
    const from_head = element("span", "head");
    const from_tail = element("span", "tail");
    from.append(from_head, from_tail);
    const missing = element("span", "missing");
    missing.dataset.tip = "Type an artist for this file";
    const edited = element("span", "edited", EDITED);
    edited.dataset.tip = EDITED_TIP;
    const suspect = element("span", "suspect", SUSPECT);
    suspect.dataset.tip = "ffmpeg read neither a length nor tags from this file: converting it will probably fail";
    line.append(from, missing, edited, suspect);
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
    const dir = element("span", "dir");
    to.append(arrow, dir, fresh);
    const sentence = element("div", "message");
    const detail = element("div", "detail");
    const suggestion = new_suggestion_line();
    names.append(from_first, line, to, suggestion, sentence, detail);
    const folder = element("div", "folder");
    const folder_name = document.createTextNode("");
    folder.append(icon(FOLDER, 13), folder_name);
    const meta = element("div", "meta");
    const state_el = element("span", "state");
    const state = document.createTextNode("");
    state_el.append(state);
    // The level read-out, and the mark of a file or MP3 that will clip; its words are the row's description
    // (read with the row by a screen reader) and its tip (on hover, and when the row has the focus).
    const levels = element("span", "levels");
    const loudness_el = element("span", "lufs");
    const loudness = document.createTextNode("");
    loudness_el.append(loudness);
    const peak = document.createTextNode("");
    levels.append(loudness_el, peak);
    const clip = element("span", "clip", "!");
    clip.setAttribute("aria-hidden", "true");
    const clip_text = element("span", "sr-only");
    clip_text.id = `clip-${++described}`;
    // The MP3's own figures, once measured, in the size's place.
    const mp3_levels = element("span", "mp3-levels", "MP3 ");
    const mp3_lufs = element("span", "lufs");
    const mp3_loudness = document.createTextNode("");
    mp3_lufs.append(mp3_loudness);
    const mp3_peak = document.createTextNode("");
    mp3_levels.append(mp3_lufs, mp3_peak);
    const top = element("div", "meta-top");
    const levels_box = element("span", "levels-box");
    levels_box.append(clip, levels);
    top.append(levels_box, mp3_levels, element("span", "size"));
    const wave = new_waveform_element();
    meta.append(top, state_el, clip_text, wave);
    const remove = element("span", "remove");
    remove.setAttribute("aria-hidden", "true");
    remove.dataset.tip = "Remove from the list (Delete)";
    remove.append(icon(CROSS));
    // Shown over the size and state while the pointer is on the row.
    const acts = element("span", "acts");
    acts.setAttribute("aria-hidden", "true");
    const act_edit = element("span", "act act-edit");
    act_edit.dataset.tip = "Edit the name (Enter)";
    act_edit.append(icon(PEN, 13));
    const act_next = element("span", "act act-next");
    act_next.dataset.tip = "Next revision (+)";
    act_next.append(icon(PLUS, 13));
    acts.append(act_edit, act_next);
    const bar = element("div", "bar");
    const fill = element("div", "fill");
    bar.append(fill);
    li.append(kind, play, names, folder, meta, acts, remove, bar);
    slots.set(li, {
        kind,
        from_first,
        from_head,
        from_tail,
        missing,
        edited,
        suggestion,
        new_first,
        new_head,
        new_tail,
        dir,
        folder: folder_name,
        loudness,
        peak,
        mp3_loudness,
        mp3_peak,
        clip,
        clip_text,
        mp3_levels,
        size: meta.querySelector(".size") as HTMLElement,
        state,
        sentence,
        detail,
        fill,
        wave,
        play,
        play_icon: play_svg.querySelector("path")!,
    });
    return li;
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
            if (row.undo_note) return "Undone";
            return row.keeps_name ? "Keeps name" : row.rename ? "Rename" : "Convert";
        case "queued":
            return "Waiting";
        case "active":
            return row.rename ? "Renaming" : `${row.percent}%`;
        case "done":
            return row.undo_note ? "Left alone" : row.rename ? "Renamed" : "Converted";
        case "failed":
            return "Failed";
    }
}

// The texts of the pills beside a row's current name.
export function pills_of(row: Row): readonly string[] {
    const miss = missing_text(effective_parts(row));
    const pills = [miss, is_row_edited(row) ? (is_accepted(row) ? SUGGESTED : EDITED) : "", row.suspect ? SUSPECT : ""].filter(
        (p) => p !== "",
    );
    return pills.length ? pills : NO_PILLS;
}

// How the list shows a row: its place among the `set_size` rows shown (from 0), whether it holds the list's
// tab stop, its height, its names' lines as they fit, and the folder before its new name ("" none).
export interface Drawn {
    index: number;
    set_size: number;
    tab_stop: boolean;
    height: number;
    from: Painted;
    to: Painted;
    dir: string;
}

// Draws the whole record into its element.
export function paint_row(el: HTMLLIElement, row: Row, d: Drawn): void {
    const s = slots.get(el)!;
    el.dataset.id = String(row.id);
    el.dataset.state = row.state;
    el.className = "row";
    if (row.selected) el.classList.add("selected");
    el.setAttribute("aria-selected", String(row.selected));
    if (row.undo_note) el.classList.add("undone");
    else if (row.note) el.classList.add("noted");
    if (row.rename) el.classList.add("rename");
    if (row.keeps_name) el.classList.add("keeps-name");
    if (row.suspect) el.classList.add("unreadable");
    if (row.detail) el.classList.add("has-detail");
    if (d.dir) el.classList.add("has-dir");
    el.style.height = `${d.height}px`;
    el.tabIndex = d.tab_stop ? 0 : -1;
    el.setAttribute("aria-setsize", String(d.set_size));
    el.setAttribute("aria-posinset", String(d.index + 1));
    el.setAttribute("aria-keyshortcuts", can_edit(row) ? (offers_suggestion(row) ? "Enter Plus S Space Delete" : "Enter Plus Space Delete") : "Space Delete");
    s.kind.textContent = row.parts.ext ? row.parts.ext.toUpperCase() : "FILE";
    const { from, to } = d;
    set_lines(s.from_first, from.lines);
    s.from_head.textContent = from.head;
    s.from_tail.textContent = from.tail;
    s.dir.textContent = d.dir;
    set_lines(s.new_first, to.lines);
    s.new_head.textContent = to.head;
    s.new_tail.textContent = to.tail;
    s.folder.data = folder_of(row);
    const miss = missing_text(effective_parts(row));
    s.missing.textContent = miss;
    s.missing.hidden = miss === "";
    s.missing.classList.toggle("takes", can_edit(row) && effective_parts(row).artistMissing);
    s.edited.hidden = !is_row_edited(row);
    const accepted = !s.edited.hidden && is_accepted(row);
    s.edited.textContent = accepted ? SUGGESTED : EDITED;
    s.edited.dataset.tip = accepted ? SUGGESTED_TIP : EDITED_TIP;
    s.edited.classList.toggle("accepted", accepted);
    paint_suggestion_line(s.suggestion, row);
    [s.loudness.data, s.peak.data] = readout_parts(row);
    [s.mp3_loudness.data, s.mp3_peak.data] = result_readout_parts(row);
    el.classList.toggle("has-mp3-levels", s.mp3_peak.data !== "");
    // Whole in the tip, where a narrow column shows the true peak alone.
    s.mp3_levels.dataset.tip = s.mp3_peak.data ? `MP3 ${s.mp3_loudness.data}${s.mp3_peak.data}` : "";
    const warning = clip_warning(row);
    s.clip.hidden = warning === "";
    s.clip.dataset.tip = warning;
    s.clip_text.textContent = warning;
    if (warning) el.setAttribute("aria-describedby", s.clip_text.id);
    else el.removeAttribute("aria-describedby");
    el.classList.toggle("clips", warning !== "");
    s.size.textContent = size_text(row.entry.size);
    s.state.data = state_text(row);
    s.fill.style.transform =
        row.state === "active" ? `scaleX(${row.percent / 100})` : row.state === "done" ? "scaleX(1)" : "";
    s.sentence.textContent = row.state === "failed" ? row.sentence : row.undo_note || row.note;
    s.detail.textContent = row.detail;
    paint_waveform(s.wave, row);
    paint_play(el, row);
}

// Draws only the row's play control: whether it plays, and where it is.
export function paint_play(el: HTMLLIElement, row: Row): void {
    const s = slots.get(el)!;
    const p = play_state_of(row);
    el.classList.toggle("playing", p !== undefined);
    el.classList.toggle("can-play", typeof row.entry.token === "string" && row.entry.token !== "");
    const on = p !== undefined && p.state !== "paused";
    s.play_icon.setAttribute("d", on ? PAUSE : PLAY);
    s.play.dataset.tip = on ? PAUSE_TIP : PLAY_TIP;
    (s.play.lastChild as HTMLElement).textContent = p ? clock(p.time) : "";
}

// Draws only a running row's percent: the one change that comes many times a second.
export function paint_percent(el: HTMLLIElement, row: Row): void {
    const s = slots.get(el)!;
    if (el.dataset.state !== "active") el.dataset.state = "active";
    s.state.data = state_text(row);
    s.fill.style.transform = `scaleX(${row.percent / 100})`;
}
