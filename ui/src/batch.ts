// One batch: the files sent to the program, in order, and what it has reported about them so far. The
// reports update each file's row, the status line and the overall bar.

import { $ } from "./dom";
import type { FileList, Row } from "./list";
import { progress_text, type Status } from "./status";
import type { OutputMode } from "./types";

const has_ended = (row: Row) => row.state === "done" || row.state === "failed";

export class Batch {
    readonly members: Set<number>;
    finished = 0;
    failed = 0;
    running = true; // false once it ended, was stopped, or could not start
    private active: Row | null = null;
    private readonly overall = $("overall-fill");

    constructor(
        readonly ids: number[], // in the order sent
        readonly mode: OutputMode,
        private readonly list: FileList,
        private readonly status: Status,
        private readonly refresh: () => void,
    ) {
        this.members = new Set(ids);
    }

    // Its rows stay in the list until they finish.
    holds(row: Row): boolean {
        return this.running && this.members.has(row.id) && !has_ended(row);
    }

    // The batch is over: rows that did not finish can be started again.
    end(): void {
        this.running = false;
        this.active = null;
        for (const id of this.ids) {
            const row = this.list.get(id);
            if (row && (row.state === "queued" || row.state === "active")) this.list.set_state(row, "pending");
        }
        this.refresh();
    }

    // The program's reports. Ids of rows removed meanwhile, or never sent, are ignored.
    progress(id: number, percent: number): void {
        const row = this.row_of(id);
        if (!row || !this.running || has_ended(row)) return;
        const p = Math.max(0, Math.min(100, Math.round(Number(percent) || 0)));
        if (this.active !== row) {
            this.active = row;
            this.list.set_state(row, "active");
        }
        this.list.set_percent(row, p);
        this.show_progress(row, p);
    }

    file_done(id: number): void {
        const row = this.row_of(id);
        if (!row || has_ended(row)) return;
        this.list.set_state(row, "done");
        this.finished_one(row);
    }

    file_error(id: number, message: string): void {
        const row = this.row_of(id);
        if (!row || has_ended(row)) return;
        this.list.set_failed(row, String(message ?? ""));
        ++this.failed;
        this.finished_one(row);
    }

    private row_of(id: unknown): Row | undefined {
        if (typeof id !== "number") return undefined;
        const row = this.list.get(id);
        return row && this.members.has(id) ? row : undefined;
    }

    private finished_one(row: Row): void {
        ++this.finished;
        if (this.active === row) this.active = null;
        if (this.running) this.show_progress(null, 0);
        else this.refresh();
    }

    private show_progress(row: Row | null, percent: number): void {
        const total = this.ids.length;
        const current = row ?? this.active;
        this.status.set(progress_text(this.finished, this.failed, total, current, percent));
        const fraction = (this.finished + (current && !current.rename ? percent / 100 : 0)) / Math.max(1, total);
        this.overall.style.transform = `scaleX(${Math.min(1, fraction)})`;
    }
}
