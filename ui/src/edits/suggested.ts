// Suggested names on the rows: worked out (naming/suggestions.ts) for the rows of a folder whenever rows of
// that folder come or go, and accepted one row at a time (S, or "Accept" on the row) or many at once
// ("Accept suggestions" for the selection or the whole list), each acceptance one step of the list's
// history. A row offers its suggestion only while the rules name it: a name the user gave is never
// replaced by one.
//
// A folder's suggestions weigh its own rows and those of the folders above it (whose artist a folder
// without one takes), so a change in a folder works out again that folder and the folders below it. While
// a folder's rows keep coming, it is worked out again only once it has grown by half since the last time,
// and once the rows stop coming: a folder of 10,000 files read in chunks costs about three passes over it,
// not one per chunk.

import type { FileList } from "../list/list";
import { offers_suggestion, split_path, suggestion_edit, type Row } from "../list/rows";
import { suggest, type SuggestionRow } from "../naming/suggestions";
import { $ } from "../shell/dom";
import { plural } from "../shell/words";
import type { NameChanges } from "./name_changes";

const QUIET_MS = 150; // rows of a listing come at least this often while it reads
const GROWTH = 1.5;
const PASS_ROWS = 2000; // rows of the folders worked out in one task, about 0.1 s

export class Suggested {
    private readonly folders = new Map<string, Set<Row>>(); // the rows listed, by folder
    private readonly worked = new Map<string, number>(); // rows a folder had when last worked out
    private readonly dirty = new Set<string>();
    private frame = 0; // the next pass: after the next frame, then a timer; and the pass once rows stop coming
    private soon = 0;
    private quiet = 0;

    private readonly line = $("suggested");
    private readonly line_text = $("suggested-text");

    constructor(
        private readonly list: FileList,
        private readonly name_changes: NameChanges,
        private readonly changed: () => void,
        private readonly say: (text: string) => void,
    ) {
        $("accept-all").addEventListener("click", () => this.accept_all());
    }

    // "12 names suggested: Accept suggestions" above the list, while any row offers one and no batch runs.
    render(running: boolean, failed_only: boolean): void {
        const n = running || failed_only ? 0 : this.offered;
        this.line.hidden = n === 0;
        const text = `${plural(n, "name", "names")} suggested:`;
        if (n > 0 && this.line_text.textContent !== text) this.line_text.textContent = text;
    }

    // ---- rows that come and go (the list's watch) ----

    added(rows: readonly Row[]): void {
        for (const row of rows) {
            const folder = folder_of(row);
            let set = this.folders.get(folder);
            if (!set) this.folders.set(folder, (set = new Set()));
            set.add(row);
            this.dirty.add(folder);
        }
        this.schedule();
    }

    removed(rows: readonly Row[]): void {
        for (const row of rows) {
            const folder = folder_of(row);
            this.folders.get(folder)?.delete(row);
            if (this.folders.get(folder)?.size === 0) this.folders.delete(folder);
            // Worked out again at once: fewer rows never wait for more.
            this.worked.delete(folder);
            this.dirty.add(folder);
        }
        this.schedule();
    }

    cleared(): void {
        this.folders.clear();
        this.worked.clear();
        this.dirty.clear();
    }

    // ---- acceptance ----

    // The rows among `rows` that offer a suggestion now (for several, never an MP3 already named).
    offering(rows: readonly Row[]): Row[] {
        return this.name_changes.in_bulk(rows).filter(offers_suggestion);
    }

    // How many rows of the whole list offer one.
    get offered(): number {
        let n = 0;
        for (const row of this.list.all()) if (offers_suggestion(row)) ++n;
        return n;
    }

    // Gives the rows their suggested names, as one step; says what was done.
    accept(rows: readonly Row[]): void {
        const taking = this.offering(rows);
        if (taking.length === 0) return;
        const what =
            taking.length === 1
                ? `Suggested name for ${taking[0].entry.name} accepted`
                : `Suggested names for ${plural(taking.length, "file", "files")} accepted`;
        if (this.name_changes.apply(taking.map((r) => [r, suggestion_edit(r)] as const), what)) this.say(`${what}.`);
    }

    accept_all(): void {
        this.accept(this.list.all());
    }

    // ---- working them out ----

    // The next pass comes once the rows have been drawn: the user sees them first.
    private schedule(): void {
        if (this.frame || this.soon) return this.wait_quiet();
        // Two frames: the one that draws the rows, and the next, so that whatever waits for the first frame
        // (a click, a key) is answered before the pass.
        this.frame = window.requestAnimationFrame(() => {
            this.frame = window.requestAnimationFrame(() => {
                this.frame = 0;
                this.soon = window.setTimeout(() => this.run(false), 0);
            });
        });
        this.wait_quiet();
    }

    private wait_quiet(): void {
        window.clearTimeout(this.quiet);
        this.quiet = window.setTimeout(() => this.run(true), QUIET_MS);
    }

    private run(all: boolean): void {
        window.cancelAnimationFrame(this.frame);
        this.frame = 0;
        window.clearTimeout(this.soon);
        this.soon = 0;
        if (all) {
            window.clearTimeout(this.quiet);
            this.quiet = 0;
        }
        const waiting = [...this.dirty].filter((f) => {
            const before = this.worked.get(f);
            return all || before === undefined || (this.folders.get(f)?.size ?? 0) >= GROWTH * before;
        });
        if (waiting.length === 0) return;
        // Some folders at a time, so that the page answers between them.
        const due: string[] = [];
        let size = 0;
        for (const f of waiting) {
            if (size >= PASS_ROWS) break;
            due.push(f);
            size += this.folders.get(f)?.size ?? 0;
            this.dirty.delete(f);
        }
        if (due.length < waiting.length) this.soon = window.setTimeout(() => this.run(all), 0);
        // The folders whose rows take part: those due, the ones below them, and above them what they weigh.
        const targets = new Set<string>();
        for (const f of this.folders.keys()) if (due.some((d) => f === d || f.startsWith(d === "/" ? "/" : `${d}/`))) targets.add(f);
        const weighed = new Set(targets);
        for (const f of targets) for (let up = parent_of(f); up !== null; up = parent_of(up)) if (this.folders.has(up)) weighed.add(up);
        const rows: Row[] = [];
        for (const f of weighed) for (const row of this.folders.get(f)!) rows.push(row);
        if (rows.length === 0) return;
        const found = suggest(rows.map(suggestion_row));
        let moved = false;
        rows.forEach((row, i) => {
            if (!targets.has(folder_of(row))) return;
            const before = offers_suggestion(row);
            row.suggestion = found[i];
            if (before !== offers_suggestion(row) || before) moved = true;
        });
        for (const f of targets) this.worked.set(f, this.folders.get(f)!.size);
        // Rows gain or lose their suggestion's line: lay the list out again.
        if (moved) this.list.refit();
        this.changed();
    }
}

const folder_of = (row: Row) => split_path(row.entry.path)[0];

function parent_of(folder: string): string | null {
    if (folder === "" || folder === "/") return null;
    const [up] = split_path(folder);
    return up === folder ? null : up;
}

function suggestion_row(row: Row): SuggestionRow {
    return { name: row.entry.name, folder: folder_of(row), tags: row.entry.tags ?? [], parts: row.parts };
}
