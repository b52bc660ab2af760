// The page's wording that depends on numbers and names. Pure functions.

import type { BatchSummary, OutputMode } from "../host/types";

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

// What the page knows of where a batch's converted files went: its output choice, how many MP3 folders
// they went into (with "folder"), and the chosen folder's name (with "into").
export interface Destination {
    mode: OutputMode;
    mp3_folders: number;
    folder_name: string;
}

// Where the converted files went, in words: "in the MP3 folder", "in 7 MP3 folders", "in Exports",
// "beside the originals". Without a destination (a batch the page did not start), the summary's own mode
// and folder name tell it.
export function where_words(s: Pick<BatchSummary, "mode" | "folderName">, d?: Destination): string {
    const mode = d?.mode ?? s.mode;
    if (mode === "folder") return d && d.mp3_folders > 1 ? `in ${num(d.mp3_folders)} MP3 folders` : "in the MP3 folder";
    if (mode === "into") return `in ${d?.folder_name || s.folderName}`;
    return "beside the originals";
}

// The summary of a finished batch, in words: "All 3 files done: 2 converted to MP3 in the MP3 folder
// and 1 renamed in place."
export function summary_text(s: BatchSummary, d?: Destination): string {
    const bits: string[] = [];
    if (s.converted > 0) bits.push(`${num(s.converted)} converted to MP3 ${where_words(s, d)}`);
    if (s.renamed > 0) bits.push(`${num(s.renamed)} renamed in place`);
    if (s.failed > 0) bits.push(`${num(s.failed)} failed`);
    if (s.count === 0) return "Nothing to do.";
    if (bits.length === 0) return `${plural(s.count, "file", "files")}: nothing was converted or renamed.`;
    const all_good = s.failed === 0 && s.converted + s.renamed === s.count;
    const head = all_good ? (s.count === 1 ? "Done" : `All ${num(s.count)} files done`) : plural(s.count, "file", "files");
    return `${head}: ${join_words(bits)}.`;
}

// Whether a batch went well: every file done, some failed, or none done.
export function summary_tone(s: Pick<BatchSummary, "converted" | "renamed" | "failed">): "good" | "mixed" | "bad" {
    if (s.failed === 0) return "good";
    return s.converted + s.renamed > 0 ? "mixed" : "bad";
}

// A failure as the program sends it, "Plain sentence (ffmpeg: the engine's own line)", split into the
// sentence for people and the engine's line as the detail. Other messages are all sentence.
export function split_failure(message: string): { sentence: string; detail: string } {
    const at = message.indexOf(" (ffmpeg: ");
    if (at <= 0) return { sentence: message, detail: "" };
    let detail = message.slice(at + 2);
    if (detail.endsWith(")")) detail = detail.slice(0, -1);
    return { sentence: message.slice(0, at), detail };
}

// A length of time as a clock shows it: 0:05, 12:40, 1:02:03.
export function clock(seconds: number): string {
    const s = Math.max(0, Math.floor(seconds));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const ss = String(s % 60).padStart(2, "0");
    return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

// What Start will do, on its own label, in few words: the status line beside it tells the rest. `fresh`
// and `left` are files not yet tried (left: ones an earlier batch stopped before), `failed` the ones that
// failed; `converts` and `renames` split the untried ones by what will happen to them ("Start" does both).
export interface StartCounts {
    fresh: number;
    left: number;
    failed: number;
    converts: number;
    renames: number;
}

export function start_label(c: StartCounts): string {
    const untried = c.fresh + c.left;
    if (untried === 0) return c.failed > 0 ? `Retry ${num(c.failed)} failed` : "Start";
    const verb = c.renames === 0 ? "Convert" : c.converts === 0 ? "Rename" : "Start";
    if (c.failed > 0) return `${verb} ${num(untried)}, retry ${num(c.failed)}`;
    if (c.fresh === 0) return `${verb} the remaining ${num(untried)}`;
    return `${verb} ${plural(untried, "file", "files")}`;
}

// A name cut into a head that may be shortened and a tail that stays in view: the revision block and
// the extension of a new name, or the last few characters of any other name. Never splits a character.
export function name_tail(name: string, tail_chars: number): [string, string] {
    const cps = Array.from(name);
    if (cps.length <= tail_chars + 4) return [name, ""];
    return [cps.slice(0, -tail_chars).join(""), cps.slice(-tail_chars).join("")];
}

export function new_name_halves(name_without_ext: string, labels: readonly string[]): [string, string] {
    if (labels.length === 0) return [name_without_ext, ".mp3"];
    const block = `(${labels.join("\u2014")})`;
    let head = name_without_ext.slice(0, name_without_ext.length - block.length);
    let tail = block;
    if (head.endsWith(" ")) {
        head = head.slice(0, -1);
        tail = " " + tail;
    }
    return [head, tail + ".mp3"];
}

// How the program's message about a missing ffmpeg ends when it knows the command that installs it here.
const INSTALL = "Install it with: ";

// The program's message about a missing ffmpeg, and the command it ends with when it knows the one that
// installs ffmpeg here ("Install it with: sudo apt install ffmpeg"); "" when it names none.
export function install_command(message: string): [string, string] {
    const at = message.lastIndexOf(INSTALL);
    const command = at >= 0 ? message.slice(at + INSTALL.length).trim() : "";
    if (!command || /[\r\n]/.test(command)) return [message, ""];
    return [message.slice(0, at).trimEnd(), command];
}
