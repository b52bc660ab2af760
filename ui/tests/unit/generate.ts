// Request lines for `names --jsonl`, made to find where two copies of the naming rules disagree: the
// shared cases, every cased character in every letter of every revision word, characters of every
// general category around the places where the rules look at classes, and random names built from the
// pieces the rules care about.
import { dump } from "../../src/host/json";
import { KINDS } from "../../src/naming/rules";
import { cases } from "./cases";

type Tags = [string, string][] | null;
const line = (file: string, tags: Tags = null) => dump({ file, tags }) + "\n";

// A small fast generator with a seed, so that a failure can be replayed.
export function prng(seed: number): () => number {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

// Characters of every class that matters, from scripts and blocks that both sides' Unicode tables know
// (the program's ICU may be older than the page's JavaScript engine; new characters would differ only
// by that).
export const CHARS = [
    ..."aZ09_-.,()[]{}'!?/\\:*\"<>|vV ",
    ..."\t\n\r\u000b\u000c\u001c\u001f\u0085\u00a0\u1680\u2000\u2007\u200a\u2028\u2029\u202f\u205f\u3000",
    ..."\u200b\u2060\ufeff", // not white space
    ..."\u2013\u2014\u2012\u2015\u2212", // the long dashes and dashes that are not in the set
    ..."İıſKÅẞßΣσςǅʰⅫ½²٣५０中あ한ü", // cased oddities, Lt, Lm, Nl, No, other digits, Lo
    ..."\u0301\u0307\u0903\u203f^+\u00a9\u266a\ue000\u0378", // Mn, Mc, Pc, Sk, Sm, So, Co, Cn
    ..."ДЕМОМИКСМАСТЕРдемомиксмастерЁё",
    "\u{1D400}", "\u{1F3B8}", "\u{10400}", "\u{20000}", // astral Lu, So, cased Deseret, Lo
    "\udc80", "\udcc3", "\udca9", "\udcff", "\udce2", // undecodable bytes (some pairs make UTF-8)
];

const WORDS = KINDS.flatMap((k) => k.words);
const PIECES = [
    ...WORDS, ...WORDS.map((w) => w.toUpperCase()), "remix", "Remix", "REMIX", "Mix", "mastering", "v",
    " - ", " – ", "—", "–", " ", "  ", "_", "-", ".", ",", "(", ")", "[", "]", " (", ") ",
    "Artist", "Title", "Song", "Песня", "Band", "01", "1", "2", "03", "12", "3b",
];
const EXTS = [".wav", ".WAV", ".mp3", ".Flac", ".tar.gz", ".aiff", "", ".", ".ABCDEF", ".x y", ".\u0130\u0130",
    ".\u03a3A\u03a3", ".W\udcffV", ".wav "];
const TAG_KEYS = ["artist", "ARTIST", "Artist", "album_artist", "Album_Artist", "title", "TITLE", "genre", "artİst"];

function pick<T>(r: () => number, items: readonly T[]): T {
    return items[Math.floor(r() * items.length)];
}

function random_text(r: () => number, max_pieces: number): string {
    let s = "";
    const n = Math.floor(r() * max_pieces);
    for (let i = 0; i < n; ++i) s += r() < 0.6 ? pick(r, PIECES) : pick(r, CHARS);
    return s;
}

export function shared_case_lines(): string {
    let out = "";
    for (const c of cases.parse) out += line(c.name);
    for (const c of cases.noRevision) out += line(c.name);
    for (const c of cases.output) out += line(c.name);
    for (const c of cases.tags) out += line(c.name, c.tags);
    return out;
}

// Every cased character (and ı, ſ) in place of each letter of each revision word.
export function case_rule_lines(): string {
    const cased: string[] = ["\u0131", "\u017f"];
    for (let c = 0; c <= 0x10ffff; ++c) {
        if (c >= 0xd800 && c <= 0xdfff) continue;
        const ch = String.fromCodePoint(c);
        if (ch.toLowerCase() !== ch) cased.push(ch);
    }
    let out = "";
    for (const ch of cased) {
        for (const w of WORDS) {
            for (let i = 0; i < w.length; ++i) out += line(`Song ${w.slice(0, i)}${ch}${w.slice(i + 1)}2.wav`);
        }
    }
    return out;
}

// Each character where the rules test white space, word characters, boundaries and the extension.
export function class_lines(): string {
    let out = "";
    for (const c of CHARS) {
        for (const t of [
            `${c}remixmix2.wav`, `Song ${c}mix2.wav`, `Song mix2${c}.wav`, `A${c}-${c}B.wav`, `A ${c} B.wav`,
            `A${c}\u2014${c}B.wav`, `x.${c}A${c}`, `${c}.wav`, `.${c}`, `${c}`, `Song (${c}mix2${c}).wav`,
        ]) {
            out += line(t);
        }
        out += line("T.wav", [["artist", `${c}A${c}`], ["title", c]]);
    }
    return out;
}

export function random_lines(seed: number, count: number): string {
    const r = prng(seed);
    let out = "";
    for (let i = 0; i < count; ++i) {
        const name = random_text(r, 12) + pick(r, EXTS);
        let tags: Tags = null;
        if (r() < 0.4) {
            tags = [];
            const n = Math.floor(r() * 4);
            for (let k = 0; k < n; ++k) tags.push([pick(r, TAG_KEYS), r() < 0.2 ? pick(r, ["", " ", "\t\u3000"]) : random_text(r, 5)]);
        }
        out += line(name, tags);
    }
    return out;
}
