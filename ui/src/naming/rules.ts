// The naming rules, the page's own copy: a file's base name (and, second, its container tags) becomes
// artist, title and revision labels, and those become the one output name,
// Artist—Title (demo1—mix2—master3). The program's copy must give the same results for every input;
// `ui/names --jsonl` lets the two be compared.
//
// All positions are in code points (see unicode.ts). Every function is pure and never throws.

import {
    type CodePoints,
    code_points,
    from_code_points,
    is_ascii_digit,
    is_dash,
    is_long_dash,
    is_word,
    is_ws,
    matches_letter,
    word_at,
} from "./unicode";

// The audio extensions; the only ones recognised in a bare name such as ".wav".
export const AUDIO_EXT = [
    "wav", "wave", "aif", "aiff", "aifc", "flac", "ogg", "oga", "opus", "m4a", "aac", "mp3", "wma", "caf",
] as const;

export const UNTITLED_TRACK = "Untitled track";

export interface RevisionKind {
    readonly label: string; // canonical label written in the output name
    readonly words: readonly string[]; // small letters, matched by the case rule
}

// Searched, and written, in this order.
export const KINDS: readonly RevisionKind[] = [
    { label: "demo", words: ["demo", "демо"] },
    { label: "mix", words: ["mix", "mx", "микс"] },
    { label: "master", words: ["master", "mstr", "мастер"] },
];

export interface ParsedName {
    ext: string; // lower case, no dot, possibly empty
    artist: string;
    title: string;
    tags: string[]; // revision labels ("mix04"), at most one per kind, in KINDS order
}

export interface NameParts {
    ext: string;
    artist: string; // possibly empty
    title: string; // never empty: UNTITLED_TRACK when nothing gave one
    artistMissing: boolean;
    titleMissing: boolean; // title holds the placeholder
    tags: string[];
}

// Container tags as [name, value] pairs, in order; absent counts as empty.
export type Tags = ReadonlyArray<readonly [string, string]> | null | undefined;

const DOT = 0x2e;
const SPACE = 0x20;
const OPEN_PAREN = 0x28;
const CLOSE_PAREN = 0x29;
const OPEN_SQUARE = 0x5b;
const CLOSE_SQUARE = 0x5d;
const COMMA = 0x2c;
const UNDERSCORE = 0x5f;
const HYPHEN = 0x2d;

const KIND_WORDS: readonly (readonly CodePoints[])[] = KINDS.map((k) => k.words.map(code_points));
const REMIX = code_points("remix");
const AUDIO_EXT_CPS = AUDIO_EXT.map(code_points);

const is_opener = (c: number) => c === OPEN_PAREN || c === OPEN_SQUARE;
const is_closer = (c: number) => c === CLOSE_PAREN || c === CLOSE_SQUARE;

// What may stand between a revision word and its number (and, with ",", inside an empty bracket pair).
const is_revision_gap = (c: number) => is_ws(c) || c === DOT || is_dash(c);

const before_revision_ok = (c: number) =>
    is_ws(c) || is_opener(c) || is_closer(c) || c === COMMA || c === DOT || is_dash(c);
const after_revision_ok = (c: number) => is_ws(c) || is_closer(c) || c === COMMA || c === DOT || is_dash(c);

// Characters that must not reach a file name: path separators, shell wildcards, quotes and controls.
function is_unsafe(c: number): boolean {
    switch (c) {
        case 0x5c: // \
        case 0x2f: // /
        case 0x3a: // :
        case 0x2a: // *
        case 0x3f: // ?
        case 0x22: // "
        case 0x3c: // <
        case 0x3e: // >
        case 0x7c: // |
            return true;
        default:
            return c < 0x20;
    }
}

const is_trimmed_by_clean = (c: number) => is_ws(c) || is_dash(c) || c === COMMA || c === UNDERSCORE;

function is_bare_audio_ext(tail: CodePoints): boolean {
    return AUDIO_EXT_CPS.some((ext) => ext.length === tail.length && word_at(tail, 0, ext));
}

// Index of the dot that starts the extension, or -1. At most five characters may follow it; a name
// whose only dot comes first has an extension only when it is a bare audio name (".wav").
function ext_dot(name: CodePoints): number {
    const dot = name.lastIndexOf(DOT);
    if (dot < 0) return -1;
    const bare = dot === 0 && is_bare_audio_ext(name.slice(1));
    if ((dot !== 0 || bare) && name.length - dot - 1 <= 5) return dot;
    return -1;
}

// White-space runs become one space; both ends trimmed.
function collapse_ws(s: CodePoints): CodePoints {
    const out: CodePoints = [];
    let i = 0;
    const n = s.length;
    while (i < n && is_ws(s[i])) ++i;
    while (i < n) {
        if (is_ws(s[i])) {
            while (i < n && is_ws(s[i])) ++i;
            if (i < n) out.push(SPACE);
        } else {
            out.push(s[i++]);
        }
    }
    return out;
}

function clean_cps(s: CodePoints): CodePoints {
    const out: CodePoints = [];
    let in_ws = false;
    for (let c of s) {
        if (is_unsafe(c)) c = HYPHEN; // before the white-space merge: a tab becomes "-", not a space
        if (is_ws(c)) {
            if (!in_ws) out.push(SPACE);
            in_ws = true;
        } else {
            out.push(c);
            in_ws = false;
        }
    }
    let b = 0;
    let e = out.length;
    while (b < e && is_trimmed_by_clean(out[b])) ++b;
    while (e > b && is_trimmed_by_clean(out[e - 1])) --e;
    return out.slice(b, e);
}

function glue_cps(s: CodePoints): CodePoints {
    const out: CodePoints = [];
    let i = 0;
    const n = s.length;
    while (i < n) {
        if (!is_ws(s[i])) {
            out.push(s[i++]);
            continue;
        }
        let j = i;
        while (j < n && is_ws(s[j])) ++j;
        const between = i > 0 && is_closer(s[i - 1]) && j < n && is_opener(s[j]);
        if (!between) while (i < j) out.push(s[i++]);
        i = j;
    }
    return out;
}

interface Span {
    begin: number;
    end: number;
}

// After a revision word ending at q: a gap, an optional v, one or more digits. The digits' span, or null.
function number_after(s: CodePoints, q: number): Span | null {
    const n = s.length;
    while (q < n && is_revision_gap(s[q])) ++q;
    if (q < n && (s[q] === 0x76 || s[q] === 0x56)) ++q; // v, V
    const d = q;
    while (q < n && is_ascii_digit(s[q])) ++q;
    return q === d ? null : { begin: d, end: q };
}

// "remix" glued to a revision word with a number: "Song remixmaster3" -> "Song (remix) master3".
// Only the first digit is looked at. One left-to-right pass over the original text.
function glue_remix(s: CodePoints): CodePoints {
    const rewrites_at = (p: number): boolean => {
        if ((s[p] | 0x20) !== 0x72 || !word_at(s, p, REMIX) || (p > 0 && is_word(s[p - 1]))) return false;
        return KIND_WORDS.some((words) =>
            words.some((w) => word_at(s, p + 5, w) && number_after(s, p + 5 + w.length) !== null),
        );
    };
    let out: CodePoints | null = null;
    const n = s.length;
    for (let p = 0; p < n; ) {
        if (rewrites_at(p)) {
            out ??= s.slice(0, p);
            out.push(OPEN_PAREN, ...s.slice(p, p + 5), CLOSE_PAREN, SPACE);
            p += 5;
        } else {
            out?.push(s[p]);
            ++p;
        }
    }
    return out ?? s;
}

interface Revision {
    span: Span; // from the word to the last digit
    number: Span;
}

// The leftmost revision of one kind: a boundary before, the word, gap, optional v, digits, a boundary
// after. Digits followed by anything else (a letter, another digit script, an opening bracket) are no match.
function find_revision(s: CodePoints, words: readonly CodePoints[]): Revision | null {
    const n = s.length;
    for (let p = 0; p < n; ++p) {
        if (p > 0 && !before_revision_ok(s[p - 1])) continue;
        for (const word of words) {
            if (!matches_letter(s[p], word[0]) || !word_at(s, p, word)) continue;
            const num = number_after(s, p + word.length);
            if (num && (num.end === n || after_revision_ok(s[num.end]))) {
                return { span: { begin: p, end: num.end }, number: num };
            }
        }
    }
    return null;
}

// An opening bracket, a run of white space, dashes, "." and ",", a closing bracket: one space. One pass.
function drop_empty_brackets(s: CodePoints): CodePoints {
    const out: CodePoints = [];
    let i = 0;
    const n = s.length;
    while (i < n) {
        if (is_opener(s[i])) {
            let j = i + 1;
            while (j < n && (is_revision_gap(s[j]) || s[j] === COMMA)) ++j;
            if (j < n && is_closer(s[j])) {
                out.push(SPACE);
                i = j + 1;
                continue;
            }
        }
        out.push(s[i++]);
    }
    return out;
}

function skip_ws(s: CodePoints, i: number): number {
    while (i < s.length && is_ws(s[i])) ++i;
    return i;
}

// End of a separator starting at k ("ws+ dash ws+" or "ws* long-dash ws*"), or -1.
function separator_end(s: CodePoints, k: number): number {
    const n = s.length;
    const i = skip_ws(s, k);
    if (i > k && i < n && is_dash(s[i])) {
        const m = skip_ws(s, i + 1);
        if (m > i + 1) return m;
    }
    if (i < n && is_long_dash(s[i])) return skip_ws(s, i + 1);
    return -1;
}

// True when a separator that runs to the end of s starts at k ("ws+ dash" or "ws* long-dash", then ws*).
function end_separator_at(s: CodePoints, k: number): boolean {
    const n = s.length;
    const i = skip_ws(s, k);
    if (i >= n || !((i > k && is_dash(s[i])) || is_long_dash(s[i]))) return false;
    return skip_ws(s, i + 1) === n;
}

function split_artist_title(s: CodePoints): [CodePoints, CodePoints] {
    const n = s.length;
    for (let k = 0; k < n; ++k) {
        const m = separator_end(s, k);
        if (m >= 0 && m < n) return [s.slice(0, k), s.slice(m)];
    }
    for (let k = 1; k < n; ++k) {
        if (end_separator_at(s, k)) return [s.slice(0, k), []];
    }
    if (n >= 2 && s[0] === HYPHEN && is_ws(s[1])) {
        const i = skip_ws(s, 1);
        if (i < n) return [[], s.slice(i)];
    }
    return [[], s];
}

// (stem, extension) of a base name; the extension is lower-cased in full (İ becomes i + U+0307).
export function split_ext(name: string): [string, string] {
    const n = code_points(name);
    const dot = ext_dot(n);
    if (dot < 0) return [name, ""];
    return [from_code_points(n, 0, dot), from_code_points(n, dot + 1).toLowerCase()];
}

// Made safe for a file name (path- and shell-hostile characters and controls become "-"), white-space
// runs merged, white space, dashes, "," and "_" trimmed from both ends.
export function clean(text: string): string {
    return from_code_points(clean_cps(code_points(text)));
}

// The white space between a closing and a following opening bracket removed: "(a) (b)" -> "(a)(b)".
export function glue_brackets(text: string): string {
    return from_code_points(glue_cps(code_points(text)));
}

// Splits a base name into extension, artist, title and revision labels. Looks at the text only.
export function parse(name: string): ParsedName {
    let s = code_points(name);
    let ext = "";
    const dot = ext_dot(s);
    if (dot >= 0) {
        ext = from_code_points(s, dot + 1).toLowerCase();
        s = s.slice(0, dot);
    }

    s = collapse_ws(s.map((c) => (c === UNDERSCORE ? SPACE : c)));
    s = glue_remix(s);

    const numbers: (string | null)[] = [];
    for (const words of KIND_WORDS) {
        const rev = find_revision(s, words);
        numbers.push(rev && from_code_points(s, rev.number.begin, rev.number.end));
        if (rev) s = [...s.slice(0, rev.span.begin), SPACE, ...s.slice(rev.span.end)];
    }
    s = collapse_ws(drop_empty_brackets(s));

    const [artist, title] = split_artist_title(s);
    const tags: string[] = [];
    numbers.forEach((num, k) => {
        if (num !== null) tags.push(KINDS[k].label + num);
    });
    return {
        ext,
        artist: from_code_points(clean_cps(artist)),
        title: from_code_points(glue_cps(clean_cps(title))),
        tags,
    };
}

function is_blank(value: string): boolean {
    for (const ch of value) if (!is_ws(ch.codePointAt(0)!)) return false;
    return true;
}

// The cleaned value of the first of `keys` whose value is not blank, or "". Tag names are compared in
// lower case; of two names that lower-case alike, the later one counts. A value is never parsed.
export function _tag(tags: Tags, ...keys: string[]): string {
    if (!tags) return "";
    for (const key of keys) {
        for (let i = tags.length - 1; i >= 0; --i) {
            const [name, value] = tags[i];
            if (name.toLowerCase() !== key) continue;
            if (!is_blank(value)) return clean(value);
            break;
        }
    }
    return "";
}

// The file name first, field by field, then the tags, then nothing (the title gets a placeholder).
export function resolve(file: string, file_tags?: Tags): NameParts {
    const p = parse(file);
    const artist = p.artist !== "" ? p.artist : _tag(file_tags, "artist", "album_artist");
    const title = p.title !== "" ? p.title : _tag(file_tags, "title");
    return {
        ext: p.ext,
        artist,
        title: title !== "" ? title : UNTITLED_TRACK,
        artistMissing: artist === "",
        titleMissing: title === "",
        tags: p.tags,
    };
}

// The output name, without extension. Never empty. Only the title's last character decides whether a
// space comes before the revision block.
export function format_name(parts: NameParts): string {
    let out = parts.artistMissing ? parts.title : `${parts.artist}\u2014${parts.title}`;
    if (parts.tags.length > 0) {
        if (!/[)\]]$/.test(parts.title)) out += " ";
        out += `(${parts.tags.join("\u2014")})`;
    }
    return out;
}

// The longest file name, in bytes, of the common file systems: the program shortens names to its folder's
// own limit, which is this one nearly everywhere.
export const NAME_MAX_BYTES = 255;
// Room that every name keeps below the limit for the number placement may add (" (12345)").
export const NUMBER_ROOM = 8;

// Bytes a character takes in a file name (an undecodable byte's stand-in is that one byte).
function bytes_of(c: number): number {
    if (c < 0x80 || (c >= 0xdc80 && c <= 0xdcff)) return 1;
    return c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

function byte_length(text: string): number {
    let n = 0;
    for (const c of code_points(text)) n += bytes_of(c);
    return n;
}

// The text without whole characters at its end making at least `bytes` bytes, and without the white space
// then left at its end; at least its first `keep` characters stay.
function cut_end(text: string, bytes: number, keep: number): string {
    const cps = code_points(text);
    let end = cps.length;
    let cut = 0;
    while (end > keep && cut < bytes) cut += bytes_of(cps[--end]!);
    while (end > keep && is_ws(cps[end - 1]!)) --end;
    return from_code_points(cps, 0, end);
}

// A revision block (brackets included) up to this long is never cut: a few labels of any script fit.
export const REVISION_BLOCK_BYTES = 64;

// The revision block's bytes in the output name, brackets and dashes included.
function block_bytes(labels: readonly string[]): number {
    if (labels.length === 0) return 0;
    return 2 + (labels.length - 1) * 3 + labels.reduce((n, label) => n + byte_length(label), 0);
}

// At least `bytes` bytes off the block's labels: the end of the longest one (of two as long, the later)
// until it is as short as the next, and so on, each keeping one character.
function cut_block(labels: string[], bytes: number): void {
    while (bytes > 0) {
        const sizes = labels.map(byte_length);
        let longest = 0;
        for (let i = 1; i < sizes.length; ++i) if (sizes[i]! >= sizes[longest]!) longest = i;
        let second = 0;
        let ties = 0;
        for (const size of sizes) {
            if (size === sizes[longest]) ++ties;
            else second = Math.max(second, size);
        }
        const before = sizes[longest]!;
        // Labels as long as each other share the cut, so that it takes a few steps whatever their length.
        const step = ties > 1 ? Math.ceil(bytes / ties) : Math.min(bytes, before - second);
        labels[longest] = cut_end(labels[longest]!, step, 1);
        const after = byte_length(labels[longest]!);
        if (after === before) return; // every label is down to one character
        bytes -= Math.min(bytes, before - after);
    }
}

// format_name(), short enough that with ".mp3" and a number it stays within a folder whose names hold at
// most `max_bytes` bytes. A longer name loses, each only as far as it must: what its revision block holds
// beyond REVISION_BLOCK_BYTES (the end of its longest label, every label keeping a character), then the
// end of its artist (the artist and its dash altogether when need be), then the end of its title (down to
// one character). The program shortens its names the same way.
export function fit_name(parts: NameParts, max_bytes = NAME_MAX_BYTES): string {
    const budget = Math.max(0, max_bytes - NUMBER_ROOM - 4);
    let name = format_name(parts);
    let size = byte_length(name);
    if (size <= budget) return name;
    const p = { ...parts, tags: [...parts.tags] };
    // A block that long is no revision a person reads: its excess goes before any of the name proper.
    if (block_bytes(p.tags) > REVISION_BLOCK_BYTES) {
        cut_block(p.tags, Math.min(size - budget, block_bytes(p.tags) - REVISION_BLOCK_BYTES));
        name = format_name(p);
        size = byte_length(name);
    }
    while (size > budget && !p.artistMissing) {
        const over = size - budget;
        if (over >= byte_length(p.artist) + 3) {
            p.artist = "";
            p.artistMissing = true;
        } else {
            p.artist = cut_end(p.artist, over, 0);
            if (p.artist === "") p.artistMissing = true;
        }
        name = format_name(p);
        size = byte_length(name);
    }
    while (size > budget && code_points(p.title).length > 1) {
        p.title = cut_end(p.title, size - budget, 1);
        name = format_name(p);
        size = byte_length(name);
    }
    return name;
}
