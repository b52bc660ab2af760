// JSON text in the one format the page and the program speak: members separated by ", ", keys followed
// by ": ", keys in insertion order, characters outside ASCII written as themselves. Only the double quote,
// the backslash and U+0000-U+001F are escaped (\b \f \n \r \t, the others as \u00xx in lower-case hex),
// so U+007F, U+2028 and U+2029 stand as themselves. A lone surrogate (an undecodable byte of a file name,
// U+DC80-U+DCFF) is written as its \udcxx escape, which the program reads back as that byte.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

const SHORT_ESCAPES: Record<number, string> = { 0x08: "\\b", 0x0c: "\\f", 0x0a: "\\n", 0x0d: "\\r", 0x09: "\\t" };

const hex4 = (u: number) => "\\u" + u.toString(16).padStart(4, "0");

// One string as a JSON string literal, quotes included.
export function quote(s: string): string {
    let out = '"';
    let plain = 0; // start of the run not yet copied
    for (let i = 0; i < s.length; ++i) {
        const u = s.charCodeAt(i);
        let escape: string | null = null;
        if (u === 0x22) escape = '\\"';
        else if (u === 0x5c) escape = "\\\\";
        else if (u < 0x20) escape = SHORT_ESCAPES[u] ?? hex4(u);
        else if (u >= 0xd800 && u <= 0xdbff) {
            const next = s.charCodeAt(i + 1); // NaN past the end
            if (next >= 0xdc00 && next <= 0xdfff) ++i; // a pair: one character, written as itself
            else escape = hex4(u);
        } else if (u >= 0xdc00 && u <= 0xdfff) escape = hex4(u);
        if (escape !== null) {
            out += s.slice(plain, i) + escape;
            plain = i + 1;
        }
    }
    return out + s.slice(plain) + '"';
}

// Numbers: whole numbers in decimal; other finite numbers as JavaScript writes them; anything else null.
export function dump(value: JsonValue): string {
    if (value === null) return "null";
    switch (typeof value) {
        case "boolean":
            return value ? "true" : "false";
        case "number":
            return Number.isFinite(value) ? String(value) : "null";
        case "string":
            return quote(value);
    }
    if (Array.isArray(value)) return "[" + value.map(dump).join(", ") + "]";
    return "{" + Object.entries(value).map(([k, v]) => quote(k) + ": " + dump(v)).join(", ") + "}";
}
