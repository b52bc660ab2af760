// Start and Stop, the output choice, the summary when the program says the batch is over, and "Show in
// file manager" afterwards. One batch at a time.

import { Batch } from "./batch";
import { call } from "./bridge";
import { $ } from "./dom";
import type { Engine } from "./engine";
import type { FileList, Row } from "./list";
import type { Status } from "./status";
import type { BatchSummary, Bridge, OutputMode } from "./types";
import { num, plural, summary_text } from "./words";

export class BatchControls {
    private batch: Batch | null = null; // the last one, kept after it ends for its output choice
    private readonly start_button = $("start") as HTMLButtonElement;
    private readonly stop_button = $("stop") as HTMLButtonElement;
    private readonly reveal_button = $("reveal") as HTMLButtonElement;
    private readonly overall = $("overall-fill");
    private readonly mode_inputs = Array.from(document.querySelectorAll<HTMLInputElement>('input[name="mode"]'));

    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly list: FileList,
        private readonly engine: Engine,
        private readonly status: Status,
        private readonly refresh: () => void,
    ) {
        this.start_button.addEventListener("click", () => this.start());
        this.stop_button.addEventListener("click", () => this.stop());
        this.reveal_button.addEventListener("click", () => this.reveal());
        // The "MP3/" prefix on the rows follows the output choice.
        const mode_changed = () => list.ul.classList.toggle("mode-folder", this.mode === "folder");
        for (const input of this.mode_inputs) input.addEventListener("change", mode_changed);
        mode_changed();
    }

    get running(): boolean {
        return this.batch?.running ?? false;
    }

    holds(row: Row): boolean {
        return this.batch?.holds(row) ?? false;
    }

    // The list was cleared: the last batch's results went with it.
    forget(): void {
        this.batch = null;
        this.reveal_button.hidden = true;
    }

    progress(id: number, percent: number): void {
        this.batch?.progress(id, percent);
    }

    file_done(id: number): void {
        this.batch?.file_done(id);
    }

    file_error(id: number, message: string): void {
        this.batch?.file_error(id, message);
    }

    all_done(summary: BatchSummary): void {
        const s: BatchSummary = {
            count: Number(summary?.count) || 0,
            converted: Number(summary?.converted) || 0,
            renamed: Number(summary?.renamed) || 0,
            failed: Number(summary?.failed) || 0,
            where: String(summary?.where ?? ""),
        };
        this.batch?.end();
        const text = summary_text(s);
        this.status.set(text, s.failed > 0 ? "bad" : "good");
        this.status.sticky = true;
        this.status.say(text);
        this.reveal_button.hidden = s.converted + s.renamed === 0;
        this.overall.style.transform = "scaleX(1)";
    }

    render(): void {
        const running = this.running;
        this.start_button.disabled = running || !this.can_start();
        this.start_button.hidden = running;
        this.stop_button.hidden = !running;
        this.stop_button.disabled = !running;
        for (const input of this.mode_inputs) input.disabled = running;
        if (running) this.reveal_button.hidden = true;
        this.start_button.title = this.engine.missing ? "ffmpeg is needed to convert: see the message above" : "";
    }

    private get mode(): OutputMode {
        return this.mode_inputs.find((i) => i.checked)?.value === "next" ? "next" : "folder";
    }

    private can_start(): boolean {
        if (this.engine.missing) return false;
        for (const row of this.list.all()) if (row.state !== "done") return true;
        return false;
    }

    private async start(): Promise<void> {
        if (this.running || !this.can_start()) return;
        const rows = Array.from(this.list.all()).filter((r) => r.state !== "done");
        const mode = this.mode;
        const batch = new Batch(rows.map((r) => r.id), mode, this.list, this.status, this.refresh);
        this.status.sticky = false;
        this.batch = batch;
        for (const row of rows) this.list.set_state(row, "queued");
        this.status.clear_note();
        this.status.say(`Started: ${plural(rows.length, "file", "files")}.`);
        this.refresh();
        try {
            await call(this.bridge, "start", rows.map((r) => ({ id: r.id, path: r.entry.path })), mode);
        } catch (e) {
            if (this.batch === batch) batch.end();
            this.status.show_note(`Could not start: ${(e as Error).message}`, true);
        }
    }

    private async stop(): Promise<void> {
        const batch = this.batch;
        if (!batch?.running) return;
        this.stop_button.disabled = true;
        try {
            await call(this.bridge, "cancel");
        } catch (e) {
            this.status.show_note(`Could not stop: ${(e as Error).message}`, true);
            this.refresh();
            return;
        }
        if (this.batch !== batch || !batch.running) return; // it ended meanwhile
        batch.end();
        const done = batch.finished - batch.failed;
        this.status.set(`Stopped after ${num(done)} of ${plural(batch.ids.length, "file", "files")}.`);
        this.status.sticky = true;
        this.status.say("Stopped.");
        this.reveal_button.hidden = done === 0;
    }

    private async reveal(): Promise<void> {
        this.reveal_button.disabled = true;
        try {
            const shown = await call(this.bridge, "reveal");
            if (shown) this.status.clear_note();
            else {
                const where = this.batch?.mode === "next" ? "beside the original files" : 'in the "MP3" folder beside each original';
                this.status.show_note(`The file manager can't be opened from here. The converted files are ${where}.`, false);
            }
        } catch (e) {
            this.status.show_note(`Could not open the file manager: ${(e as Error).message}`, true);
        } finally {
            this.reveal_button.disabled = false;
        }
    }
}
