// One batch: the files sent to the program, in order, and what it has reported about them so far. The
// reports update each file's row, the status line, the overall bar and the document's title (which the
// window shows as its own). With several files at once, several rows are under way together, each with
// its own percent.
//
// The overall percent weighs each file by its length, as conversion time follows it; files of unknown
// length count as the average known one (all alike when none is known), and renames, which take no
// time, as a fiftieth of that.
//
// A finished file's row keeps where its result went: where the batch's output choice put it, and, once
// the batch is over, the result's own path as the program tells it (a numbered name, "Song (2).mp3").

import type { BatchResult, OutputMode } from "../host/types";
import type { FileList } from "../list/list";
import { placed_at, split_path, type Row } from "../list/rows";
import { $ } from "../shell/dom";
import { progress_text, type Status } from "../shell/status";
import type { Destination } from "../shell/words";

export const TITLE = "VELMORA Audio Converter";
const RENAME_SHARE = 0.02;

const has_ended = (row: Row) => row.state === "done" || row.state === "failed";

export class Batch {
    readonly members: Set<number>;
    finished = 0;
    failed = 0;
    running = true; // false once it ended, was stopped, or could not start
    follow = true; // keep the files under way in view; off while the user looks elsewhere
    private readonly active = new Set<Row>(); // the rows under way, in the order they started
    private readonly weights = new Map<number, number>();
    private readonly total_weight: number;
    private done_weight = 0;
    private readonly started_at = performance.now();
    private readonly ticker: number;
    private readonly overall = $("overall-fill");

    constructor(
        rows: readonly Row[], // in the order sent
        readonly mode: OutputMode,
        private readonly dir: string, // what stands before the new names of converted files ("MP3/")
        private readonly folder_name: string, // the chosen folder's name, with "into"
        private readonly list: FileList,
        private readonly status: Status,
        private readonly refresh: () => void,
    ) {
        this.members = new Set(rows.map((r) => r.id));
        let known = 0;
        let known_sum = 0;
        let converts = 0;
        for (const r of rows) {
            if (r.rename) continue;
            ++converts;
            if (r.duration !== null) {
                ++known;
                known_sum += r.duration;
            }
        }
        const typical = known > 0 ? known_sum / known : 1;
        let total = 0;
        for (const r of rows) {
            const w = r.rename ? (converts > 0 ? typical * RENAME_SHARE : 1) : (r.duration ?? typical);
            this.weights.set(r.id, w);
            total += w;
        }
        this.total_weight = total;
        // The elapsed time moves on between reports too.
        this.ticker = window.setInterval(() => this.show_progress(), 1000);
    }

    get count(): number {
        return this.members.size;
    }

    // Its rows stay in the list until they finish.
    holds(row: Row): boolean {
        return this.running && this.members.has(row.id) && !has_ended(row);
    }

    // The batch is over: rows that did not finish can be started again (as left over by it, unless it never
    // started).
    end(started = true): void {
        this.running = false;
        this.active.clear();
        clearInterval(this.ticker);
        document.title = TITLE;
        for (const id of this.members) {
            const row = this.list.get(id);
            if (row && (row.state === "queued" || row.state === "active")) {
                this.list.set_state(row, "pending");
                row.left_over = started;
            }
        }
        this.refresh();
    }

    // The user scrolled the list: follow the files under way again only once one of them is back in view.
    scrolled(): void {
        if (this.active.size) this.follow = [...this.active].some((row) => this.list.in_view(row));
    }

    // The program's reports. Ids of rows removed meanwhile, or never sent, are ignored.
    progress(id: number, percent: number): void {
        const row = this.row_of(id);
        if (!row || !this.running || has_ended(row)) return;
        const p = Math.max(0, Math.min(100, Math.round(Number(percent) || 0)));
        if (!this.active.has(row)) {
            this.active.add(row);
            this.list.set_state(row, "active");
            if (this.follow) this.list.scroll_to(row, true);
        }
        this.list.set_percent(row, p);
        this.show_progress();
    }

    file_done(id: number): void {
        const row = this.row_of(id);
        if (!row || has_ended(row)) return;
        this.list.set_placed(row, { dir: row.rename ? "" : this.dir, name: row.new_name, path: null });
        this.list.set_state(row, "done");
        this.finished_one(row);
    }

    // The program's word on where the finished files' results are (App.results): each row shows its own.
    placed(results: readonly BatchResult[]): void {
        for (const r of results) {
            const row = typeof r?.id === "number" && typeof r.path === "string" ? this.row_of(r.id) : undefined;
            if (row && row.state === "done") this.list.set_placed(row, placed_at(row.entry.path, r.path));
        }
    }

    // Where the converted files went, for the summary: the output choice, and how many MP3 folders (one
    // beside each source's folder) they went into.
    destination(): Destination {
        const folders = new Set<string>();
        for (const id of this.members) {
            const row = this.list.get(id);
            if (row && row.state === "done" && !row.rename) {
                folders.add(row.placed?.path ? split_path(row.placed.path)[0] : split_path(row.entry.path)[0]);
            }
        }
        return { mode: this.mode, mp3_folders: folders.size, folder_name: this.folder_name };
    }

    file_error(id: number, message: string): void {
        const row = this.row_of(id);
        if (!row || has_ended(row)) return;
        this.list.set_failed(row, String(message ?? ""));
        ++this.failed;
        this.finished_one(row);
    }

    file_note(id: number, text: string): void {
        const row = this.row_of(id);
        // A result may lack a cover and have been lowered too: both are said.
        if (row && !has_ended(row)) this.list.set_note(row, [row.note, String(text ?? "")].filter((t) => t).join(" \u00b7 "));
    }

    private row_of(id: unknown): Row | undefined {
        if (typeof id !== "number") return undefined;
        const row = this.list.get(id);
        return row && this.members.has(id) ? row : undefined;
    }

    private finished_one(row: Row): void {
        ++this.finished;
        this.done_weight += this.weights.get(row.id) ?? 0;
        this.active.delete(row);
        if (this.running) this.show_progress();
        else this.refresh();
    }

    // The share of the batch's work done, 0 to 1.
    fraction(): number {
        let under_way = 0;
        for (const a of this.active) if (!a.rename) under_way += ((this.weights.get(a.id) ?? 0) * a.percent) / 100;
        return Math.min(1, (this.done_weight + under_way) / Math.max(Number.MIN_VALUE, this.total_weight));
    }

    private show_progress(): void {
        if (!this.running) return;
        const fraction = this.fraction();
        const percent = Math.floor(fraction * 100);
        const elapsed = (performance.now() - this.started_at) / 1000;
        const under_way = [...this.active];
        this.status.set(progress_text(this.finished, this.failed, this.count, under_way, percent, elapsed, fraction));
        this.overall.style.transform = `scaleX(${fraction})`;
        const title = `${percent}% \u00b7 ${TITLE}`;
        if (document.title !== title) document.title = title;
    }
}
