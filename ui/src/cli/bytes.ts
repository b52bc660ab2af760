// File names are bytes. Text of the naming rules carries each byte that is not part of well-formed UTF-8
// as the lone surrogate U+DC80 + (byte - 0x80), so that no byte is ever lost; the program does the same.

const ESCAPE_BASE = 0xdc00;

// Length of the well-formed UTF-8 sequence at i, with its code point, or 0 when there is none.
function decode_one(b: Uint8Array, i: number): [number, number] {
    const b0 = b[i];
    let len: number;
    let cp: number;
    let lo = 0x80;
    let hi = 0xbf; // range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2;
        cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3;
        cp = b0 & 0x0f;
        if (b0 === 0xe0) lo = 0xa0;
        if (b0 === 0xed) hi = 0x9f; // no encoded surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 === 0xf0) lo = 0x90;
        if (b0 === 0xf4) hi = 0x8f;
    } else {
        return [0, 0];
    }
    for (let k = 1; k < len; ++k) {
        if (i + k >= b.length) return [0, 0];
        const c = b[i + k];
        if (c < (k === 1 ? lo : 0x80) || c > (k === 1 ? hi : 0xbf)) return [0, 0];
        cp = (cp << 6) | (c & 0x3f);
    }
    return [len, cp];
}

// Bytes to text without loss: every byte that does not start a well-formed sequence becomes its stand-in.
export function decode_lossless(b: Uint8Array): string {
    const cps: number[] = [];
    let out = "";
    for (let i = 0; i < b.length; ) {
        if (b[i] < 0x80) {
            cps.push(b[i++]);
        } else {
            const [len, cp] = decode_one(b, i);
            if (len > 0) {
                cps.push(cp);
                i += len;
            } else {
                cps.push(ESCAPE_BASE + b[i++]);
            }
        }
        if (cps.length >= 4096) out += String.fromCodePoint(...cps.splice(0));
    }
    return out + String.fromCodePoint(...cps);
}

// The inverse of decode_lossless: stand-ins become their bytes again, everything else UTF-8. Other lone
// surrogates have no bytes of their own; they are written as the (ill-formed) three bytes of their value.
export function encode_lossless(s: string): Uint8Array {
    const out: number[] = [];
    for (const ch of s) {
        const c = ch.codePointAt(0)!;
        if (c < 0x80) out.push(c);
        else if (c >= 0xdc80 && c <= 0xdcff) out.push(c - ESCAPE_BASE);
        else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 0x3f));
        else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f));
        else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 0x3f), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f));
    }
    return Uint8Array.from(out);
}

// The text as the bytes it stands for would read back: stand-ins that together form well-formed UTF-8
// ("\udcc3\udca9") become that character (é), as they would in a file name.
export function normalise(s: string): string {
    for (let i = 0; i < s.length; ++i) {
        const u = s.charCodeAt(i);
        if (u >= 0xdc80 && u <= 0xdcff) return decode_lossless(encode_lossless(s));
    }
    return s;
}

// A lone surrogate outside U+DC80-U+DCFF stands for no byte at all, or -1 when there is none.
export function stray_surrogate(s: string): number {
    for (let i = 0; i < s.length; ++i) {
        const u = s.charCodeAt(i);
        if (u >= 0xd800 && u <= 0xdbff) {
            const next = s.charCodeAt(i + 1);
            if (next >= 0xdc00 && next <= 0xdfff) ++i;
            else return i;
        } else if (u >= 0xdc00 && u <= 0xdfff && (u < 0xdc80 || u > 0xdcff)) {
            return i;
        }
    }
    return -1;
}
