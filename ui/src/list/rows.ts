// The row model: one record per listed file, in list order, with what the page knows of it (its current and
// new name, what will happen to it, and during a batch its progress and result). Plain data: the virtual
// list (list.ts) shows it, the row view (row_view.ts) draws one record.

import { edited_parts, is_edited, same_edit, same_labels, type NameEdit } from "../edits/edits";
import type { FileEntry, NameParts } from "../host/types";
import { fit_name, resolve } from "../naming/rules";
import type { Suggestion } from "../naming/suggestions";
import { split_failure, will_rename } from "../shell/words";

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
    entry: FileEntry; // its path changes only where an undo put the file back under another name
    readonly parts: NameParts; // as listed
    readonly rename: boolean; // an MP3 source: renamed in place, not converted
    readonly duration: number | null; // seconds; null when unknown
    readonly suspect: boolean; // not an MP3, and its listing read neither a length nor tags
    edit: NameEdit | null; // the user's own name for it (cleaned); null: as the rules say
    new_name: string; // with ".mp3"
    keeps_name: boolean; // an MP3 already named right: nothing to do
    state: RowState;
    percent: number;
    sentence: string; // a failure's plain sentence
    detail: string; // and the engine's line
    left_over: boolean; // a batch was stopped before it reached this row
    undo_note: string; // what the undo of its batch did to it ("restored", "changed since: left alone")
    note: string; // what its result lacks that was asked for ("cover left out: damaged")
    selected: boolean;
    placed: Placed | null; // where its result went; null until it is done
    index: number; // its place among the rows shown, -1 when filtered out
    by_watch: boolean; // a file of the watched folder: the watch converts it, not a batch
    suggestion: Suggestion | null; // a better name than the rules', judged from its folder and tags
}

// Heights in pixels: the style sheet lays rows out inside these.
export const ROW_HEIGHT = 60;
const FAILED_HEIGHT = 78;
const FAILED_DETAIL_HEIGHT = 96;

export const SUGGESTION_HEIGHT = 20;

export function height_of(row: Row): number {
    const extra = offers_suggestion(row) ? SUGGESTION_HEIGHT : 0;
    if (row.state !== "failed") return (row.undo_note || row.note ? FAILED_HEIGHT : ROW_HEIGHT) + extra;
    return (row.detail ? FAILED_DETAIL_HEIGHT : FAILED_HEIGHT) + extra;
}

// A file of the watched folder that the watch has taken and not yet finished: no batch sends it.
export const under_watch = (row: Row) => row.by_watch && (row.state === "queued" || row.state === "active");

// A file not converted or renamed yet may be given another name (not one the watch is converting).
export const can_edit = (row: Row) => row.state !== "done" && !under_watch(row);
// ... and one whose name gives no artist, the artist of "all files without one".
export const can_take_artist = (row: Row) => can_edit(row) && effective_parts(row).artistMissing;
export const is_row_edited = (row: Row) => is_edited(row.edit);

// The row offers its suggestion while the rules name it, and it may still be named.
export const offers_suggestion = (row: Row) => row.suggestion !== null && row.edit === null && can_edit(row) && !row.keeps_name;

// The edit that gives the row its suggested name (null: none).
export function suggestion_edit(row: Pick<Row, "parts" | "suggestion">): NameEdit | null {
    const s = row.suggestion?.parts;
    if (!s) return null;
    const p = row.parts;
    const edit: NameEdit = {
        artist: s.artistMissing || s.artist === p.artist ? "" : s.artist,
        title: s.title === p.title && !p.titleMissing ? "" : s.title,
        labels: same_labels(s.tags, p.tags) ? null : [...s.tags],
    };
    return is_edited(edit) ? edit : null;
}

// The row bears the name suggested for it, accepted.
export function is_accepted(row: Row): boolean {
    const s = row.edit && suggestion_edit(row);
    return s !== null && same_edit(row.edit, s);
}

// The parts with the user's own name, where there is one.
export function effective_parts(row: Pick<Row, "parts" | "edit">): NameParts {
    return edited_parts(row.parts, row.edit);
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
        edit: null,
        new_name: "",
        keeps_name: false,
        state: "pending",
        percent: 0,
        sentence: "",
        detail: "",
        left_over: false,
        undo_note: "",
        note: "",
        selected: false,
        placed: null,
        index: -1,
        by_watch: false,
        suggestion: null,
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
            if (typeof raw.token === "string") entry.token = raw.token;
            if (typeof raw.identity === "string") entry.identity = raw.identity;
            if (Array.isArray(raw.tags)) {
                entry.tags = raw.tags.filter((t) => Array.isArray(t) && typeof t[0] === "string" && typeof t[1] === "string");
            }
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

    // Whether a row lists `path`.
    lists(path: string): boolean {
        return this.paths.has(path);
    }

    // The row's file is at `path` now (an undo gave it back a name the program spells otherwise); false,
    // and nothing changed, when another row lists that path.
    move(row: Row, path: string): boolean {
        if (path === row.entry.path) return true;
        if (!this.has(row) || this.paths.has(path)) return false;
        this.paths.delete(row.entry.path);
        this.paths.add(path);
        row.entry = { ...row.entry, path, name: split_path(path)[1] };
        return true;
    }

    // Takes the rows out of the list; where each stood, for restore().
    remove(rows: Iterable<Row>): Removed[] {
        const going = new Set<Row>();
        for (const row of rows) if (this.has(row)) going.add(row);
        if (going.size === 0) return [];
        const placed: Removed[] = [];
        let kept = 0;
        for (let i = 0; i < this.list.length; ++i) {
            const row = this.list[i];
            if (going.has(row)) {
                placed.push({ row, at: i });
                this.by_id.delete(row.id);
                this.paths.delete(row.entry.path);
            } else {
                this.list[kept++] = row;
            }
        }
        this.list.length = kept;
        return placed;
    }

    // Puts removed rows back where they stood (in the order remove() gave them), unless their path has
    // been listed again meanwhile; the rows put back.
    restore(placed: readonly Removed[]): Row[] {
        const back: Row[] = [];
        for (const { row, at } of placed) {
            if (this.by_id.has(row.id) || (row.entry.path !== "" && this.paths.has(row.entry.path))) continue;
            this.list.splice(Math.min(at, this.list.length), 0, row);
            this.by_id.set(row.id, row);
            if (row.entry.path !== "") this.paths.add(row.entry.path);
            back.push(row);
        }
        return back;
    }

    clear(): Removed[] {
        return this.remove([...this.list]);
    }
}

// A removed row and its place in the list before.
export interface Removed {
    row: Row;
    at: number;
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
        row.undo_note = "";
        row.note = "";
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

// The user's own name (null: back to the rules' one); the new name follows.
export function change_edit(row: Row, edit: NameEdit | null): void {
    row.edit = is_edited(edit) ? edit : null;
    set_name(row);
}

// What the program said of the row's result (see Row.note).
export function change_note(row: Row, note: string): void {
    row.note = note;
}

// What the undo of its batch did to the row: `back` (restored, or its result moved to the trash) makes it
// a file to start again, to be placed as the output choice says now (its edits stay).
export function change_undone(row: Row, note: string, back: boolean): void {
    row.undo_note = note;
    if (back) {
        row.state = "pending";
        row.percent = 0;
        row.sentence = "";
        row.detail = "";
        row.placed = null;
    }
}
