// The waveform on each row: the file's peak envelope as the program measures it with the loudness (a few
// hundred columns of the lowest and highest sample, and the columns above −1 dBTP or at full scale), drawn
// small as an inline SVG whose paths are made when the row is drawn (kept for the rows drawn lately) and
// only set on the row element that shows it (the virtual list draws only the rows in view and reuses their
// elements).
//
// Where the program measures, every row keeps the waveform's place from the start (a faint line while it is
// measured), so that nothing moves when the envelope arrives. Silence is a flat line: the middle line is
// always drawn, and the body only where there is sound. Columns above −1 dBTP are drawn in the warning's
// colour with a tick above them; columns at full scale in the fault's colour with ticks above and below
// (shapes as well as colours). After its conversion a row whose MP3 was measured shows the MP3's waveform.
//
// For playback: set_playhead(rowId, fraction | null) shows where the row plays (one row at a time), and
// on_waveform_click(handler) hears a click on a row's waveform as (rowId, fraction of the file).

import type { Envelope } from "../host/types";

const SVG = "http://www.w3.org/2000/svg";
// The envelope's samples are round(x * 127): its box is 254 high, 0 the top.
const SCALE = 127;
// What the program sends at most; a longer envelope is none of ours.
const MAX_COLUMNS = 4096;

// A decoded envelope, as the paths that draw it (in a viewBox of columns × 254).
export interface Drawn {
    columns: number;
    body: string; // the sound: above and below the middle line
    hot: string; // the columns above −1 dBTP, as ticks along the top
    full: string; // the columns at full scale, as ticks along the top and the bottom
}

function bytes_of(text: unknown): Uint8Array | null {
    if (typeof text !== "string") return null;
    try {
        const raw = atob(text);
        const out = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; ++i) out[i] = raw.charCodeAt(i);
        return out;
    } catch {
        return null;
    }
}

// The envelope the program sent, decoded: null when it is missing or malformed (a waveform is then not
// drawn, never a wrong one).
export function decode_envelope(e: Envelope | undefined | null): { min: Int8Array; max: Int8Array; marks: Uint8Array } | null {
    if (!e || typeof e !== "object") return null;
    const columns = e.columns;
    if (!Number.isInteger(columns) || columns < 1 || columns > MAX_COLUMNS) return null;
    const min = bytes_of(e.min);
    const max = bytes_of(e.max);
    const hot = bytes_of(e.hot);
    if (!min || !max || !hot || min.length !== columns || max.length !== columns || hot.length !== Math.ceil(columns / 4))
        return null;
    const lo = new Int8Array(min.buffer);
    const hi = new Int8Array(max.buffer);
    const marks = new Uint8Array(columns);
    for (let i = 0; i < columns; ++i) {
        if (lo[i] < -SCALE || hi[i] < -SCALE || lo[i] > hi[i]) return null;
        marks[i] = (hot[i >> 2] >> (2 * (i & 3))) & 3;
    }
    return { min: lo, max: hi, marks };
}

export const HOT = 1;
export const FULL_SCALE = 2;

// Runs of marked columns as rectangles: [x, width] pairs.
function runs(marks: Uint8Array, bit: number): [number, number][] {
    const out: [number, number][] = [];
    for (let i = 0; i < marks.length; ) {
        if (!(marks[i] & bit)) {
            ++i;
            continue;
        }
        let j = i;
        while (j < marks.length && marks[j] & bit) ++j;
        out.push([i, j - i]);
        i = j;
    }
    return out;
}

// The paths of an envelope. The body is one outline: along the highs left to right, back along the lows;
// a column with any sound is drawn at least QUIET steps high around its own middle (about a pixel on a
// row), so that a quiet passage still shows beside silence.
const QUIET = 12;

export function paths_of(d: { min: Int8Array; max: Int8Array; marks: Uint8Array }): Drawn {
    const n = d.min.length;
    const top: string[] = [];
    const bottom: string[] = [];
    let sound = false;
    for (let i = 0; i < n; ++i) {
        let hi: number = d.max[i];
        let lo: number = d.min[i];
        if (hi !== 0 || lo !== 0) sound = true;
        if (hi - lo < QUIET && (hi !== 0 || lo !== 0)) {
            const middle = (hi + lo) / 2;
            hi = middle + QUIET / 2;
            lo = middle - QUIET / 2;
        }
        top.push(`${i} ${SCALE - hi}h1`);
        bottom.push(`${i + 1} ${SCALE - lo}h-1`);
    }
    const body = sound ? `M${top.join("L")}L${bottom.reverse().join("L")}Z` : "";
    const tick = 30; // of 254: about 3 px on a row
    const hot = runs(d.marks, HOT)
        .map(([x, w]) => `M${x} 0h${w}v${tick}h${-w}Z`)
        .join("");
    const full = runs(d.marks, FULL_SCALE)
        .map(([x, w]) => `M${x} 0h${w}v${tick}h${-w}ZM${x} ${2 * SCALE - tick}h${w}v${tick}h${-w}Z`)
        .join("");
    return { columns: n, body, hot, full };
}

type Shown = { state: "measuring" } | { state: "none" } | { state: "drawn"; drawn: Drawn; of_result: boolean };

// What the program sent, kept as it came (its base64 is about as small as the bytes): decoded and made into
// paths only when its row is drawn, for the rows drawn lately (a list of 10,000 rows keeps 10,000
// envelopes, and the paths of a few hundred).
interface Kept {
    source: Envelope | null | undefined; // undefined: not measured yet; null: none
    result: Envelope | null;
}

const kept = new WeakMap<object, Kept>();
const DRAWN_KEPT = 400;
const drawn = new Map<Envelope, Drawn | null>(); // the newest last

function drawn_of(e: Envelope): Drawn | null {
    let d = drawn.get(e);
    if (d !== undefined) {
        drawn.delete(e);
    } else {
        const decoded = decode_envelope(e);
        d = decoded ? paths_of(decoded) : null;
        if (drawn.size >= DRAWN_KEPT) drawn.delete(drawn.keys().next().value!);
    }
    drawn.set(e, d);
    return d;
}

const envelope_or_null = (e: Envelope | undefined): Envelope | null => (e && typeof e === "object" ? e : null);

// A row is being measured: its place shows a faint line.
export function measuring(row: object): void {
    kept.set(row, { source: undefined, result: null });
}

// The envelope of a row's file (none, or malformed: the row shows none).
export function set_source_envelope(row: object, e: Envelope | undefined): void {
    const k = kept.get(row) ?? { source: undefined, result: null };
    k.source = envelope_or_null(e);
    kept.set(row, k);
}

// The envelope of the MP3 made of the row's file, measured after its conversion: shown from then on (a
// malformed one: the source's stays).
export function set_result_envelope(row: object, e: Envelope | undefined): void {
    const k = kept.get(row) ?? { source: null, result: null };
    k.result = envelope_or_null(e) ?? k.result;
    kept.set(row, k);
}

export function shown(row: object): Shown {
    const k = kept.get(row);
    const result = k?.result ? drawn_of(k.result) : null;
    if (result) return { state: "drawn", drawn: result, of_result: true };
    if (!k || k.source === undefined) return { state: "measuring" };
    const source = k.source ? drawn_of(k.source) : null;
    return source ? { state: "drawn", drawn: source, of_result: false } : { state: "none" };
}

// Playback's side.
let playing: { id: number; fraction: number } | null = null;
let clicked: ((id: number, fraction: number) => void) | null = null;

export function on_waveform_click(handler: ((id: number, fraction: number) => void) | null): void {
    clicked = handler;
}

interface Parts {
    svg: SVGSVGElement;
    body: SVGPathElement;
    hot: SVGPathElement;
    full: SVGPathElement;
    head: HTMLElement;
    drawn: Drawn | null; // what its paths hold now
}

const parts = new WeakMap<HTMLElement, Parts>();

function path(cls: string): SVGPathElement {
    const p = document.createElementNS(SVG, "path");
    p.setAttribute("class", cls);
    return p;
}

// A new, empty waveform element for a row.
export function new_waveform_element(): HTMLElement {
    const el = document.createElement("span");
    el.className = "wave";
    el.setAttribute("aria-hidden", "true"); // the level read-out and the clip warning say it in words
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("preserveAspectRatio", "none");
    svg.setAttribute("viewBox", `0 0 1 ${2 * SCALE}`);
    const middle = document.createElementNS(SVG, "line");
    middle.setAttribute("class", "wave-middle");
    middle.setAttribute("x1", "0");
    middle.setAttribute("x2", "100%");
    middle.setAttribute("y1", "50%");
    middle.setAttribute("y2", "50%");
    const body = path("wave-body");
    const hot = path("wave-hot");
    const full = path("wave-full");
    svg.append(body, hot, full);
    const line = document.createElementNS(SVG, "svg");
    line.setAttribute("class", "wave-line");
    line.append(middle);
    const head = document.createElement("span");
    head.className = "wave-head";
    head.hidden = true;
    el.append(line, svg, head);
    el.addEventListener("click", (event) => {
        const row = el.closest<HTMLElement>(".row");
        const id = Number(row?.dataset.id);
        if (!clicked || !row || !Number.isFinite(id) || el.dataset.wave !== "drawn") return;
        const box = el.getBoundingClientRect();
        if (box.width <= 0) return;
        clicked(id, Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)));
    });
    parts.set(el, { svg, body, hot, full, head, drawn: null });
    return el;
}

const TIP_SOURCE = "Waveform: above \u22121 dBTP marked on top, full scale above and below";
const TIP_RESULT = "Waveform of the MP3: above \u22121 dBTP marked on top, full scale above and below";

// Draws the row's waveform into its element (the paths are set only when another envelope comes in).
export function paint_waveform(el: HTMLElement, row: { id: number }): void {
    const p = parts.get(el)!;
    const s = shown(row);
    el.dataset.wave = s.state;
    if (s.state === "drawn") {
        if (p.drawn !== s.drawn) {
            p.svg.setAttribute("viewBox", `0 0 ${s.drawn.columns} ${2 * SCALE}`);
            p.body.setAttribute("d", s.drawn.body);
            p.hot.setAttribute("d", s.drawn.hot);
            p.full.setAttribute("d", s.drawn.full);
            p.drawn = s.drawn;
        }
        el.dataset.tip = s.of_result ? TIP_RESULT : TIP_SOURCE;
    } else {
        if (p.drawn) {
            p.body.setAttribute("d", "");
            p.hot.setAttribute("d", "");
            p.full.setAttribute("d", "");
            p.drawn = null;
        }
        delete el.dataset.tip;
    }
    place_head(p, playing && playing.id === row.id ? playing.fraction : null);
}

function place_head(p: Parts, fraction: number | null): void {
    p.head.hidden = fraction === null;
    if (fraction !== null) p.head.style.left = `${(Math.min(1, Math.max(0, fraction)) * 100).toFixed(3)}%`;
}

// Where the row `id` plays (0 to 1 of the file), or null when nothing plays; one row at a time.
export function set_playhead(id: number, fraction: number | null): void {
    const before = playing?.id;
    playing = fraction === null ? (playing?.id === id ? null : playing) : { id, fraction };
    for (const which of new Set([before, id])) {
        if (which === undefined) continue;
        const el = document.querySelector<HTMLElement>(`.row[data-id="${which}"] .wave`);
        const p = el && parts.get(el);
        if (p) place_head(p, playing && playing.id === which ? playing.fraction : null);
    }
}
