// The row model: one record per listed file, in list order, with what the page knows of it (its current and
// new name, what will happen to it, and during a batch its progress and result). Plain data: the virtual
// list (list.ts) shows it, the row view (row_view.ts) draws one record.

import { clean, fit_name, resolve } from "./namer";
import type { FileEntry, NameParts } from "./types";
import { split_failure, will_rename } from "./words";

export type RowState = "pending" | "queued" | "active" | "done" | "failed";

// Where a finished file's result went, as its row shows it from then on, whatever the output choice says
// afterwards: the name of the folder before the result's own name ("MP3/", "Exports/", "" beside the
// source), the result's name, and its path once the program has said it (null until then).
export interface Placed {
    dir: string;
    name: string;
    path: string | null;
}

export interface Row {
    readonly id: number;
    readonly entry: FileEntry;
    readonly parts: NameParts; // as listed
    readonly rename: boolean; // an MP3 source: renamed in place, not converted
    readonly duration: number | null; // seconds; null when unknown
    readonly suspect: boolean; // not an MP3, and its listing read neither a length nor tags
    artist: string; // typed by the user for a file without one; "" when none
    new_name: string; // with ".mp3"
    keeps_name: boolean; // an MP3 already named right: nothing to do
    state: RowState;
    percent: number;
    sentence: string; // a failure's plain sentence
    detail: string; // and the engine's line
    left_over: boolean; // a batch was stopped before it reached this row
    placed: Placed | null; // where its result went; null until it is done
    index: number; // its place among the rows shown, -1 when filtered out
}

// Heights in pixels: the style sheet lays rows out inside these.
export const ROW_HEIGHT = 60;
const FAILED_HEIGHT = 78;
const FAILED_DETAIL_HEIGHT = 96;

export function height_of(row: Row): number {
    if (row.state !== "failed") return ROW_HEIGHT;
    return row.detail ? FAILED_DETAIL_HEIGHT : FAILED_HEIGHT;
}

export const can_take_artist = (row: Row) => row.parts.artistMissing && row.state !== "done";

// The parts with the user's artist, when there is one.
export function effective_parts(row: Pick<Row, "parts" | "artist">): NameParts {
    return row.artist && row.parts.artistMissing ? { ...row.parts, artist: row.artist, artistMissing: false } : row.parts;
}

// The parts as sent, or, for an entry without usable parts, the page's own reading of its name.
function parts_of(entry: FileEntry): NameParts {
    const p = entry.parts as Partial<NameParts> | undefined;
    if (
        p &&
        typeof p.title === "string" &&
        typeof p.artist === "string" &&
        Array.isArray(p.tags) &&
        typeof p.artistMissing === "boolean"
    ) {
        return p as NameParts;
    }
    return resolve(entry.name);
}

// Not an MP3, and its listing gave a duration of null (not merely none: older programs send no key)
// and no tags: the name parts are what the name alone gives.
function looks_unreadable(entry: FileEntry, parts: NameParts, rename: boolean): boolean {
    if (rename || entry.duration !== null) return false;
    const own = resolve(entry.name);
    return own.artist === parts.artist && own.title === parts.title;
}

function set_name(row: Row): void {
    const parts = effective_parts(row);
    row.new_name = fit_name(parts) + ".mp3";
    row.keeps_name = row.rename && row.entry.name === row.new_name;
}

// A row whose file the page sent: its entry taken as it is, what it will become worked out.
function new_row(id: number, entry: FileEntry): Row {
    const parts = parts_of(entry);
    const rename = will_rename(entry.name);
    const d = Number(entry.duration);
    const row: Row = {
        id,
        entry,
        parts,
        rename,
        duration: entry.duration != null && Number.isFinite(d) && d > 0 ? d : null,
        suspect: looks_unreadable(entry, parts, rename),
        artist: "",
        new_name: "",
        keeps_name: false,
        state: "pending",
        percent: 0,
        sentence: "",
        detail: "",
        left_over: false,
        placed: null,
        index: -1,
    };
    set_name(row);
    return row;
}

// The path's folder and last part ("" and the path for a bare name).
export function split_path(path: string): [string, string] {
    const at = path.lastIndexOf("/");
    return at < 0 ? ["", path] : [at === 0 ? "/" : path.slice(0, at), path.slice(at + 1)];
}

// Where a result at `path` went, as the row of `source` shows it: the name of its folder, unless that is
// the source's own folder.
export function placed_at(source: string, path: string): Placed {
    const [dir, name] = split_path(path);
    const [, dir_name] = split_path(dir);
    return { dir: dir === split_path(source)[0] || dir_name === "" ? "" : `${dir_name}/`, name, path };
}

// The records themselves: in list order, by id, and the paths listed (a path is listed once).
export class Rows {
    private readonly list: Row[] = [];
    private readonly by_id = new Map<number, Row>();
    private readonly paths = new Set<string>();
    private next_id = 1;

    get size(): number {
        return this.list.length;
    }

    // The records in list order; the array itself, which the list may show as it is.
    all(): Row[] {
        return this.list;
    }

    get(id: number): Row | undefined {
        return this.by_id.get(id);
    }

    has(row: Row): boolean {
        return this.by_id.get(row.id) === row;
    }

    // Appends one row per entry, in order, each with a new id. Entries that are not objects, and paths
    // already in the list, are skipped; says how many were skipped for being in the list already.
    add(entries: readonly FileEntry[]): { added: Row[]; skipped: number } {
        const added: Row[] = [];
        let skipped = 0;
        for (const raw of entries) {
            if (!raw || typeof raw !== "object") continue;
            const entry: FileEntry = {
                name: String(raw.name ?? ""),
                path: String(raw.path ?? ""),
                size: Number(raw.size),
                parts: raw.parts,
            };
            if ("duration" in raw) entry.duration = raw.duration;
            if (entry.path !== "") {
                if (this.paths.has(entry.path)) {
                    ++skipped;
                    continue;
                }
                this.paths.add(entry.path);
            }
            const row = new_row(this.next_id++, entry);
            this.list.push(row);
            this.by_id.set(row.id, row);
            added.push(row);
        }
        return { added, skipped };
    }

    remove(row: Row): void {
        if (!this.has(row)) return;
        this.by_id.delete(row.id);
        this.paths.delete(row.entry.path);
        this.list.splice(this.list.indexOf(row), 1);
    }

    clear(): void {
        this.list.length = 0;
        this.by_id.clear();
        this.paths.clear();
    }
}

// ---- changes of one record (the list redraws the row after each) ----

// False when the row is in that state already.
export function change_state(row: Row, state: RowState): boolean {
    if (row.state === state) return false;
    row.state = state;
    if (state === "queued" || state === "pending") row.percent = 0;
    if (state === "queued") {
        row.sentence = "";
        row.detail = "";
        row.left_over = false;
    }
    return true;
}

export function change_percent(row: Row, percent: number): void {
    row.state = "active";
    row.percent = percent;
}

export function change_failed(row: Row, message: string): void {
    row.state = "failed";
    ({ sentence: row.sentence, detail: row.detail } = split_failure(message));
}

// The user's artist ("" takes it away), cleaned as the naming rules clean one; the new name follows. False
// when the row takes no artist.
export function change_artist(row: Row, artist: string): boolean {
    if (!can_take_artist(row)) return false;
    row.artist = clean(artist);
    set_name(row);
    return true;
}
