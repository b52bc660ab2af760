// The page's wording that depends on numbers and names. Pure functions.

import type { BatchSummary } from "./types";

// A count with thousands separators: 2,000.
export const num = (n: number) => n.toLocaleString("en-US");

export function plural(n: number, one: string, many: string): string {
    return `${num(n)} ${n === 1 ? one : many}`;
}

// "a", "a and b", "a, b and c".
export function join_words(items: string[]): string {
    if (items.length <= 1) return items.join("");
    return `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;
}

// Bytes in decimal units, as file managers show them: 999 B, 1.2 kB, 48 MB, 1.05 GB.
export function size_text(bytes: number): string {
    if (!Number.isFinite(bytes) || bytes < 0) return "";
    if (bytes < 1000) return `${Math.round(bytes)} B`;
    const units = ["kB", "MB", "GB", "TB"];
    let v = bytes / 1000;
    let u = 0;
    while (v >= 999.5 && u < units.length - 1) {
        v /= 1000;
        ++u;
    }
    const digits = v < 10 ? 2 : v < 100 ? 1 : 0;
    const text = v.toFixed(digits);
    return `${digits > 0 ? text.replace(/\.?0+$/, "") : text} ${units[u]}`;
}

// An MP3 source is renamed where it lies; anything else is converted. The program decides by the name's
// suffix: from the last dot, when that dot is neither the first nor the last character (".mp3" alone
// has no suffix, so it is converted).
export function will_rename(name: string): boolean {
    const dot = name.lastIndexOf(".");
    if (dot <= 0 || dot === name.length - 1) return false;
    return name.slice(dot).toLowerCase() === ".mp3";
}

// The summary of a finished batch, in words: "All 3 files done: 2 converted to MP3 in the MP3 folder
// and 1 renamed in place."
export function summary_text(s: BatchSummary): string {
    const bits: string[] = [];
    if (s.converted > 0) bits.push(`${num(s.converted)} converted to MP3 in ${s.where}`);
    if (s.renamed > 0) bits.push(`${num(s.renamed)} renamed in place`);
    if (s.failed > 0) bits.push(`${num(s.failed)} failed`);
    if (s.count === 0) return "Nothing to do.";
    if (bits.length === 0) return `${plural(s.count, "file", "files")}: nothing was converted or renamed.`;
    const all_good = s.failed === 0 && s.converted + s.renamed === s.count;
    const head = all_good ? (s.count === 1 ? "Done" : `All ${num(s.count)} files done`) : plural(s.count, "file", "files");
    return `${head}: ${join_words(bits)}.`;
}
