// The kept batches ("Batches" in the header): every batch and watch the program can still take back, newest
// first, with its folder, when it began, what it changed and its state ("can be undone", "undone in part",
// "undone"; a running one says so). Each can be undone from here, and one undone in part forgotten
// instead (what is left of it stays as it is). The view lies over the list, which stays behind it, out of
// the keyboard's way; Escape or Close goes back to it. An undo's report shows as "Undo this batch" shows it
// (the rows of this run's batches, the summary in the status line), a refusal (a running watch over its
// folder, a running batch) in the note.
//
// apply_undo: what an undo did to the rows, whoever made it (this page, or velmora-cli: App.batchUndone).

import { call } from "../host/bridge";
import type { Bridge, KeptBatch, KeptBatches, UndoOutcome, UndoReport } from "../host/types";
import type { FileList } from "../list/list";
import { split_path, type Row } from "../list/rows";
import { $ } from "../shell/dom";
import type { Status } from "../shell/status";
import { num, plural } from "../shell/words";

// Whether an undo left the file as it was before the batch (or found nothing to take back).
function taken_back(outcome: UndoOutcome): boolean {
    return outcome === "restored" || outcome === "trashed" || outcome === "gone";
}

// The rows of `report` (of `only` those ids, when given): each says what the undo did, and those taken back
// can be started again, a restored MP3 under the name it has now. Only a finished row whose result is the
// one the report names is touched, so an id of another batch, or of a page loaded since, changes nothing;
// the rows touched.
export function apply_undo(list: FileList, report: UndoReport, only?: ReadonlySet<number>): Row[] {
    const touched: Row[] = [];
    for (const r of Array.isArray(report?.rows) ? report.rows : []) {
        if (!r || (r.step !== "result" && r.step !== "rename") || typeof r.item !== "number") continue;
        if (only && !only.has(r.item)) continue;
        const row = list.get(r.item);
        if (!row || row.state !== "done" || (row.placed?.path != null && row.placed.path !== r.path)) continue;
        const back = taken_back(r.outcome);
        const now = back && r.step === "rename" && typeof r.to === "string" && r.to !== "" ? r.to : null;
        list.set_undone(row, String(r.text ?? ""), back, now);
        touched.push(row);
    }
    return touched;
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// When a batch began, by the clock it was written with ("2025-03-07T15:15:02+01:00"): "Today, 15:15",
// "Yesterday, 09:02" or "7 Mar 2025, 15:15".
export function began_text(started: string, now = new Date()): string {
    const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)/.exec(String(started ?? ""));
    if (!m) return "";
    const [, y, mo, d, h, mi] = m;
    const two = (n: number) => String(n).padStart(2, "0");
    const day = (t: Date) => `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}`;
    const date = `${y}-${mo}-${d}`;
    const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
    const when =
        date === day(now) ? "Today" : date === day(yesterday) ? "Yesterday" : `${Number(d)} ${MONTHS[Number(mo) - 1]} ${y}`;
    return `${when}, ${h}:${mi}`;
}

// What a batch changed: "2 converted, 1 renamed".
export function changed_text(b: Pick<KeptBatch, "converted" | "renamed">): string {
    const bits: string[] = [];
    if (Number(b.converted) > 0) bits.push(`${num(Number(b.converted))} converted`);
    if (Number(b.renamed) > 0) bits.push(`${num(Number(b.renamed))} renamed`);
    return bits.length ? bits.join(", ") : "nothing changed";
}

// Its state as the view says it.
export function state_text(b: KeptBatch): string {
    if (b.problem) return "cannot be read";
    if (b.running) return b.kind === "watch" ? "watching now" : "running";
    return b.state || "can be undone";
}

export class BatchesView {
    private readonly open_button = $("batches-open") as HTMLButtonElement;
    private readonly view = $("batches");
    private readonly close_button = $("batches-close") as HTMLButtonElement;
    private readonly items = $("batches-list");
    private readonly said = $("batches-said");
    private readonly dropped = $("batches-dropped");
    private readonly covered = [$("drop"), document.querySelector<HTMLElement>("section.files")!];
    private kept: KeptBatch[] = [];
    private busy = false; // an undo or a drop is under way
    private asked = 0; // counts the lists asked for: only the last one's answer shows
    private running = false; // a batch ran when the page last looked

    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly status: Status,
        // An undo made here: its report, and whether the batch is this run's (its items are this page's).
        private readonly undone: (report: UndoReport, this_run: boolean) => void,
    ) {
        this.open_button.addEventListener("click", () => (this.is_open ? this.close() : void this.open()));
        this.close_button.addEventListener("click", () => this.close());
        this.view.addEventListener("keydown", (e) => {
            if (e.key !== "Escape" || e.defaultPrevented) return;
            e.preventDefault();
            this.close();
        });
    }

    get is_open(): boolean {
        return !this.view.hidden;
    }

    async open(): Promise<void> {
        if (!this.is_open) {
            this.view.hidden = false;
            for (const e of this.covered) e.inert = true;
            this.open_button.setAttribute("aria-expanded", "true");
            this.said.textContent = "";
            this.close_button.focus();
        }
        await this.load();
    }

    close(): void {
        if (!this.is_open) return;
        const had_focus = this.view.contains(document.activeElement);
        this.view.hidden = true;
        for (const e of this.covered) e.inert = false;
        this.open_button.setAttribute("aria-expanded", "false");
        if (had_focus) this.open_button.focus();
    }

    // Something may have changed the kept batches (an undo, made here or elsewhere): the view shows them as
    // they are now.
    changed(): void {
        if (this.is_open && !this.busy) void this.load();
    }

    // Whether a batch runs, each time the page looks: one begun or ended changes the kept batches.
    follow(running: boolean): void {
        if (running === this.running) return;
        this.running = running;
        this.changed();
    }

    private async load(focus_id?: string): Promise<void> {
        const asked = ++this.asked;
        if (this.kept.length === 0) this.items.replaceChildren(line("batches-empty", "Reading the kept batches\u2026"));
        let answer: KeptBatches;
        try {
            answer = await call(this.bridge, "batches");
        } catch (e) {
            if (asked !== this.asked) return;
            this.kept = [];
            this.items.replaceChildren(line("batches-empty", `Could not read the kept batches: ${(e as Error).message}`));
            this.dropped.hidden = true;
            return;
        }
        if (asked !== this.asked || !this.is_open) return;
        this.kept = Array.isArray(answer?.batches) ? answer.batches.filter((b) => b && typeof b.id === "string") : [];
        this.render(Number(answer?.dropped) || 0);
        if (focus_id !== undefined) this.focus_on(focus_id);
    }

    private render(dropped: number): void {
        if (this.kept.length === 0) {
            this.items.replaceChildren(line("batches-empty", "No batch that changed files is kept."));
        } else {
            this.items.replaceChildren(...this.kept.map((b, i) => this.entry(b, i)));
        }
        this.dropped.hidden = dropped === 0;
        this.dropped.textContent = `${plural(dropped, "older batch is", "older batches are")} no longer kept.`;
    }

    private entry(b: KeptBatch, i: number): HTMLLIElement {
        const li = document.createElement("li");
        li.className = "kept";
        li.tabIndex = -1;
        li.dataset.id = b.id;
        const state = state_text(b);
        li.dataset.state = state;
        const about = document.createElement("div");
        about.className = "kept-about";
        about.id = `kept-${i}`;
        const [, folder] = split_path(String(b.folder ?? ""));
        const name = b.problem ? "An undo record that cannot be read" : folder || String(b.folder ?? "");
        const title = element("p", "kept-title", name);
        if (b.kind === "watch" && !b.problem) title.append(element("span", "kept-kind", "watched folder"));
        about.append(title);
        if (b.problem) {
            about.append(element("p", "kept-meta", b.problem));
        } else {
            const left = Number(b.left);
            const meta = [began_text(b.started), changed_text(b)];
            if (b.state === "undone in part" && left > 0) meta.push(plural(left, "file left", "files left"));
            about.append(
                element("p", "kept-meta", meta.filter((t) => t !== "").join(" \u00b7 ")),
                element("p", "kept-path", String(b.folder ?? "")),
            );
        }
        const acts = document.createElement("div");
        acts.className = "kept-acts";
        acts.append(element("span", "kept-state", state));
        const can_undo = !b.problem && !b.running && b.state !== "undone";
        if (can_undo) {
            const label = b.state === "undone in part" ? "Undo the rest" : "Undo";
            acts.append(this.button(label, about.id, () => void this.undo(b)));
        }
        if (can_undo && b.state === "undone in part") {
            acts.append(this.button("Forget", about.id, () => void this.forget(b), "ghost"));
        }
        li.append(about, acts);
        return li;
    }

    private button(label: string, about: string, run: () => void, kind = "secondary"): HTMLButtonElement {
        const button = element("button", `${kind} small`, label) as HTMLButtonElement;
        button.type = "button";
        button.setAttribute("aria-describedby", about);
        button.addEventListener("click", run);
        return button;
    }

    private async undo(b: KeptBatch): Promise<void> {
        if (!this.act()) return;
        let report: UndoReport;
        try {
            report = await call(this.bridge, "undo_batch", b.id);
        } catch (e) {
            this.status.show_note(`Could not undo the batch: ${(e as Error).message}`, true);
            this.done(b.id);
            return;
        }
        this.undone(report, b.thisRun === true);
        this.said.textContent = String(report?.summary ?? "");
        this.done(b.id);
    }

    private async forget(b: KeptBatch): Promise<void> {
        if (!this.act()) return;
        try {
            await call(this.bridge, "drop_batch", b.id);
        } catch (e) {
            this.status.show_note(`Could not forget the batch: ${(e as Error).message}`, true);
            this.done(b.id);
            return;
        }
        this.said.textContent = "Forgotten: it can no longer be undone, and what is left of it stays as it is.";
        this.status.say(this.said.textContent);
        this.done(b.id);
    }

    // An action begins: the view's buttons wait for it. False when one is under way already.
    private act(): boolean {
        if (this.busy) return false;
        this.busy = true;
        for (const b of this.items.querySelectorAll("button")) b.disabled = true;
        this.status.clear_note();
        return true;
    }

    private done(id: string): void {
        this.busy = false;
        void this.load(id);
    }

    // The keyboard goes on from the batch acted on: its first button, or the batch itself.
    private focus_on(id: string): void {
        const li = [...this.items.querySelectorAll<HTMLLIElement>("li.kept")].find((e) => e.dataset.id === id);
        const target = li?.querySelector<HTMLButtonElement>("button:not(:disabled)") ?? li ?? this.close_button;
        target.focus();
    }
}

function element(tag: string, className: string, text: string): HTMLElement {
    const e = document.createElement(tag);
    e.className = className;
    e.textContent = text;
    return e;
}

function line(className: string, text: string): HTMLLIElement {
    return element("li", className, text) as HTMLLIElement;
}
