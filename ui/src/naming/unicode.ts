// Text as the naming rules see it: code points, never UTF-16 units.
//
// A file name that is not valid UTF-8 reaches the page with each undecodable byte as a lone surrogate
// U+DC80..U+DCFF. Iterating a string by code point yields such a surrogate as one item of its own, so it
// is an ordinary character here: not white space, not a word character, without case, kept as it is.

export type CodePoints = number[];

export function code_points(s: string): CodePoints {
    const out: CodePoints = [];
    for (const ch of s) out.push(ch.codePointAt(0)!);
    return out;
}

export function from_code_points(cps: readonly number[], begin = 0, end = cps.length): string {
    let out = "";
    const CHUNK = 4096; // keeps the argument list of fromCodePoint small
    for (let i = begin; i < end; i += CHUNK) {
        out += String.fromCodePoint(...cps.slice(i, Math.min(end, i + CHUNK)));
    }
    return out;
}

// The 29 white-space characters of the naming rules: U+0009-U+000D, U+001C-U+0020, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not JavaScript's \s (which adds
// U+FEFF and lacks U+001C-U+001F and U+0085).
export function is_ws(c: number): boolean {
    if (c <= 0x20) return c >= 0x1c || (c >= 0x09 && c <= 0x0d);
    if (c < 0x85) return false;
    return (
        c === 0x85 ||
        c === 0xa0 ||
        c === 0x1680 ||
        (c >= 0x2000 && c <= 0x200a) ||
        c === 0x2028 ||
        c === 0x2029 ||
        c === 0x202f ||
        c === 0x205f ||
        c === 0x3000
    );
}

// Hyphen-minus, en dash, em dash.
export function is_dash(c: number): boolean {
    return c === 0x2d || c === 0x2013 || c === 0x2014;
}

export function is_long_dash(c: number): boolean {
    return c === 0x2013 || c === 0x2014;
}

// Revision digits are ASCII only.
export function is_ascii_digit(c: number): boolean {
    return c >= 0x30 && c <= 0x39;
}

const WORD = /^[\p{Lu}\p{Ll}\p{Lt}\p{Lm}\p{Lo}\p{Nd}\p{Nl}\p{No}_]$/u;

// Letters and numbers of every script (general categories Lu Ll Lt Lm Lo Nd Nl No) and "_".
export function is_word(c: number): boolean {
    if (c < 0x80) {
        return (c >= 0x61 && c <= 0x7a) || (c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39) || c === 0x5f;
    }
    return WORD.test(String.fromCodePoint(c));
}

const lower_cache = new Map<number, number>();

// Simple (one-to-one) lower-case mapping. toLowerCase() of one character is the full mapping, which
// differs from the simple one only where it yields more than one code point (İ gives i + U+0307; its
// simple mapping is i) and for the final sigma, which needs a letter before it and so never applies to a
// character on its own.
export function simple_lower(c: number): number {
    if (c < 0x80) return c >= 0x41 && c <= 0x5a ? c + 32 : c;
    if (c === 0x130) return 0x69;
    let l = lower_cache.get(c);
    if (l === undefined) {
        const s = String.fromCodePoint(c).toLowerCase();
        const first = s.codePointAt(0)!;
        l = s.length === (first > 0xffff ? 2 : 1) ? first : c;
        lower_cache.set(c, l);
    }
    return l;
}

// The case rule: c matches the small letter `letter` when its simple lower-case mapping is that letter;
// the dotless ı also matches i and the long ſ matches s.
export function matches_letter(c: number, letter: number): boolean {
    if (c === letter) return true;
    if (c < 0x80) return c >= 0x41 && c <= 0x5a && c + 32 === letter;
    if (c === 0x131) return letter === 0x69;
    if (c === 0x17f) return letter === 0x73;
    return simple_lower(c) === letter;
}

// True when `word` (small letters) stands in `text` at `pos` by the case rule.
export function word_at(text: readonly number[], pos: number, word: readonly number[]): boolean {
    if (pos < 0 || text.length - pos < word.length) return false;
    for (let i = 0; i < word.length; ++i) {
        if (!matches_letter(text[pos + i], word[i])) return false;
    }
    return true;
}
