// How a row's two names fit the list's width. A name too long for its line wraps to the next (a current
// name to two lines, a new one to three), split where a word ends when one is near, so that what tells
// one file from another (the title, the revision labels) stays in view; only a name longer than that is
// shortened, in the middle of its last line, keeping its end. Names are measured on a canvas in the
// page's own fonts, so that every row's height is known without laying the row out: the virtual list
// places tens of thousands of rows by these heights, and lays out only the few in view.

import { name_tail, new_name_halves } from "../shell/words";

// The line heights of a current name and of a new one, as in the style sheet: what a further line adds.
export const FROM_LINE = 17;
export const NEW_LINE = 20;
const SLACK = 3; // px left free on a line: a canvas and the layout may round a little apart
const GAP = 6; // between the items of a line, as in the style sheet
const PILL_PAD = 16; // a pill's padding and border
const PEN_WIDTH = 20; // the button that changes a typed artist
const DIR_OVERLAP = 4; // the folder ("MP3/") stands this close to the name
const BREAK_WINDOW = 0.55; // a word's end is looked for in the last 45% of a full line

// What a row shows in its names, as the list gives it.
export interface Names {
    from: string; // the current name
    pills: readonly string[]; // the texts of the pills beside it
    pen: boolean; // the button that changes a typed artist
    to: string; // the new name, ".mp3" included
    labels: readonly string[]; // its revision labels, kept together at its end
    dir: string; // the folder before it ("MP3/", "Exports/"), "" for none
}

// One name as painted: `lines` are its whole lines but the last (none when it fits one line), `head` and
// `tail` its last line, where only the head gives way when even that line is too short.
export interface Painted {
    lines: string[];
    head: string;
    tail: string;
}

interface Fonts {
    from: string;
    to: string;
    dir: string;
    arrow: string;
    pill: string;
}

// A row's names on one line each, measured again only when they change. The widths are sums of the
// characters' own widths, a little more than the names take (kerning narrows them); a name whose sum
// comes near a line's end or beyond is measured whole, once.
interface Measured {
    from_text: string;
    to_text: string;
    pills_text: string;
    from: number; // the current name alone
    pills: number; // its pills and the pen, with their gaps
    to: number; // the new name
    from_exact: number; // -1 until measured whole
    to_exact: number;
}

// A row whose names take more than one line, as the list's width fits them.
interface Fitted {
    key: string;
    measured: Measured; // of the names these lines are of
    from: Painted | null; // null: on one line
    to: Painted | null;
    extra: number;
}

// How many lines a name may take: the new name is what the user came for.
const FROM_LINES = 2;
const TO_LINES = 3;
const BREAK_AFTER = new Set([" ", "\u2014", "\u2013", "-", "_", ",", ".", "/", ")", "]"]);
const BREAK_BEFORE = new Set(["(", "["]);
// Characters of a current name that stay in view when its last line is shortened.
const KEEP_TAIL = 14;
// How much less than a sum of its characters' widths a name may take, in px and as a share of it.
const FUZZ_PX = 4;
const FUZZ_SHARE = 0.03;

export class NameFit {
    private readonly ctx = document.createElement("canvas").getContext("2d");
    private fonts: Fonts | null = null;
    private font = "";
    private names = 0; // the names column's width in px; 0 until a row has been measured
    private arrow = 0; // "→" and the gap after it
    private readonly dirs = new Map<string, number>(); // a folder's width before a name, with its gap
    private readonly chars = new Map<string, Float32Array>(); // per font: each UTF-16 unit's width, 0 unknown
    private readonly measured_ = new WeakMap<object, Measured>();
    private readonly fitted_ = new WeakMap<object, Fitted>();

    // Reads the fonts and the width of the names column from a row element in the document (every row's
    // columns are alike). True when the width changed, and with it the rows' heights.
    measure(li: HTMLElement): boolean {
        const names = li.querySelector(".names") as HTMLElement | null;
        if (!names) return false;
        this.read_fonts(li);
        const w = names.clientWidth;
        if (w === this.names) return false;
        this.names = w;
        return true;
    }

    // Reads the fonts from a row element, once, and sets each on the canvas; the width of the names column
    // stays unknown.
    read_fonts(li: HTMLElement): void {
        if (!this.fonts) {
            const font = (selector: string) => {
                const e = li.querySelector(selector);
                if (!e) return "14px sans-serif";
                const s = getComputedStyle(e);
                return `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
            };
            this.fonts = {
                from: font(".from .head"),
                to: font(".new .head"),
                dir: font(".dir"),
                arrow: font(".arrow"),
                pill: font(".missing"),
            };
            this.arrow = this.width("\u2192", this.fonts.arrow) + GAP;
            for (const font of [this.fonts.from, this.fonts.to, this.fonts.dir, this.fonts.pill]) this.width("A", font);
        }
    }

    // Whether the fonts and the width are known: until then every name takes one line.
    get ready(): boolean {
        return this.fonts !== null && this.names > 0;
    }

    // What the names' further lines add to the row's height.
    extra(row: object, n: Names): number {
        return this.fitted(row, n)?.extra ?? 0;
    }

    from_lines(row: object, n: Names): Painted {
        return this.fitted(row, n)?.from ?? { lines: [], ...halves(name_tail(n.from, KEEP_TAIL)) };
    }

    to_lines(row: object, n: Names): Painted {
        const to = this.fitted(row, n)?.to;
        if (to) return to;
        const [head, tail] = new_name_halves(n.to.slice(0, -4), n.labels);
        return { lines: [], head, tail };
    }

    // The lines of a row whose names do not fit one line each; null for one that does (most rows).
    private fitted(row: object, n: Names): Fitted | null {
        if (!this.ready) return null;
        const fonts = this.fonts!;
        const m = this.measured(row, n);
        const room = this.names - SLACK;
        const to_room = room - this.arrow - this.dir_width(n.dir);
        const from_fits = this.fits(m.from + m.pills, room, () =>
            m.from_exact < 0 ? (m.from_exact = this.width(n.from, fonts.from)) + m.pills : m.from_exact + m.pills,
        );
        const to_fits = this.fits(m.to, to_room, () =>
            m.to_exact < 0 ? (m.to_exact = this.width(n.to, fonts.to)) : m.to_exact,
        );
        if (from_fits && to_fits) return null;
        const key = `${room}\u0000${to_room}`;
        let f = this.fitted_.get(row);
        if (f && f.key === key && f.measured === m) return f;
        f = { key, measured: m, from: null, to: null, extra: 0 };
        if (!from_fits) {
            // The pills stay beside the last line.
            const [lines, rest] = this.wrap(n.from, fonts.from, room, m.pills, FROM_LINES, -1);
            f.from = { lines, ...halves(name_tail(rest, KEEP_TAIL)) };
            f.extra += lines.length * FROM_LINE;
        }
        if (!to_fits) {
            const [head, tail] = new_name_halves(n.to.slice(0, -4), n.labels);
            // Where the labels begin (after the space before them, which stays on the line above).
            const labels_at = n.labels.length ? head.length + (tail.startsWith(" ") ? 1 : 0) : -1;
            const [lines, rest] = this.wrap(n.to, fonts.to, to_room, 0, TO_LINES, labels_at);
            const taken = n.to.length - rest.length;
            f.to = taken <= head.length ? { lines, head: head.slice(taken), tail } : { lines, head: "", tail: rest };
            f.extra += lines.length * NEW_LINE;
        }
        this.fitted_.set(row, f);
        return f;
    }

    private dir_width(dir: string): number {
        if (!dir) return 0;
        let w = this.dirs.get(dir);
        if (w === undefined) {
            w = this.width(dir, this.fonts!.dir) + GAP - DIR_OVERLAP;
            if (this.dirs.size > 64) this.dirs.clear();
            this.dirs.set(dir, w);
        }
        return w;
    }

    // Whether `approx` px fit `room`, measuring whole (by `exact`) unless the sum leaves no doubt.
    private fits(approx: number, room: number, exact: () => number): boolean {
        if (approx <= room - FUZZ_PX - approx * FUZZ_SHARE) return true;
        return exact() <= room;
    }

    // The widths a row's names need on one line, as sums of their characters' widths.
    private measured(row: object, n: Names): Measured {
        const pills_text = n.pills.length === 0 && !n.pen ? "" : `${n.pills.join("\u0000")}\u0000${n.pen}`;
        let m = this.measured_.get(row);
        if (m && m.from_text === n.from && m.to_text === n.to && m.pills_text === pills_text) return m;
        const fonts = this.fonts!;
        let pills = n.pen ? GAP + PEN_WIDTH : 0;
        for (const p of n.pills) pills += GAP + this.sum(p, fonts.pill) + PILL_PAD;
        m = {
            from_text: n.from,
            to_text: n.to,
            pills_text,
            from: this.sum(n.from, fonts.from),
            pills,
            to: this.sum(n.to, fonts.to),
            from_exact: -1,
            to_exact: -1,
        };
        this.measured_.set(row, m);
        return m;
    }

    // The sum of the widths of the text's characters (UTF-16 units; a surrogate pair counts as its two
    // halves, wider than the character: on the safe side).
    private sum(text: string, font: string): number {
        let widths = this.chars.get(font);
        if (!widths) this.chars.set(font, (widths = new Float32Array(0x10000)));
        let total = 0;
        for (let i = 0; i < text.length; ++i) {
            const c = text.charCodeAt(i);
            let w = widths[c];
            if (w === 0) w = widths[c] = this.width(String.fromCharCode(c), font);
            total += w;
        }
        return total;
    }

    private width(text: string, font: string): number {
        if (!this.ctx) return 0;
        if (font !== this.font) {
            this.ctx.font = font;
            this.font = font;
        }
        return this.ctx.measureText(text).width;
    }

    // Whole lines of `text` while what is left does not fit `room` beside `beside` px, at most `max`
    // lines in all; and what is left for the last line.
    private wrap(text: string, font: string, room: number, beside: number, max: number, keep: number): [string[], string] {
        const lines: string[] = [];
        let rest = text;
        let taken = 0;
        while (lines.length < max - 1 && rest.length > 1 && this.width(rest, font) + beside > room) {
            const at = this.split(rest, font, room, keep - taken);
            lines.push(rest.slice(0, at));
            rest = rest.slice(at);
            taken += at;
        }
        return [lines, rest];
    }

    // Where a line of `room` px ends: after the most that fits, moved back to the end of a word when one is
    // near, or to `keep` (where the end that belongs together begins) when all from there fits on one
    // line. Always after at least one character, never inside one, never at the very end; spaces stay at
    // the end of the line.
    private split(text: string, font: string, room: number, keep: number): number {
        const ends: number[] = []; // where each character ends, in UTF-16 units
        let off = 0;
        for (const ch of text) ends.push((off += ch.length));
        let lo = 0; // characters known to fit
        let hi = ends.length - 1; // at most this many: the last one always goes to the next line
        while (lo < hi) {
            const mid = (lo + hi + 1) >> 1;
            if (this.width(text.slice(0, ends[mid - 1]), font) <= room) lo = mid;
            else hi = mid - 1;
        }
        let at = ends[Math.max(0, lo - 1)];
        if (keep > 0 && keep <= at && this.width(text.slice(keep), font) <= room) {
            at = keep;
        } else {
            const floor = ends[Math.max(0, Math.floor(lo * BREAK_WINDOW) - 1)];
            for (let i = at; i > floor; --i) {
                if (BREAK_AFTER.has(text[i - 1]) || BREAK_BEFORE.has(text[i])) {
                    at = i;
                    break;
                }
            }
        }
        while (at < text.length - 1 && text[at] === " ") ++at;
        return at;
    }
}

function halves([head, tail]: [string, string]): { head: string; tail: string } {
    return { head, tail };
}
