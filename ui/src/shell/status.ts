// The status line under the list, the note for failures and hints, and the announcements for screen
// readers. All of it is written as text, never as markup.

import type { FileList } from "../list/list";
import { under_watch, type Row } from "../list/rows";
import { $ } from "./dom";
import { clock, join_words, num, plural } from "./words";

export type Tone = "" | "good" | "mixed" | "bad";

export class Status {
    sticky = false; // the last batch's outcome stays on show until the list changes
    private readonly line = $("status");
    private readonly note = $("note");
    private readonly note_text = $("note-text");
    private readonly note_action = $("note-action") as HTMLButtonElement;
    private readonly announce = $("announce");
    private action: (() => void) | null = null;

    constructor() {
        $("note-close").addEventListener("click", () => this.clear_note());
        this.note_action.addEventListener("click", () => {
            const run = this.action;
            this.clear_note();
            run?.();
        });
    }

    set(text: string, tone: Tone = ""): void {
        this.line.textContent = text;
        this.line.dataset.tone = tone;
    }

    // The note floats above the bottom bar, over the list, until it is dismissed or something else happens;
    // it may offer one action ("Undo").
    show_note(text: string, error: boolean, action?: { label: string; run: () => void }): void {
        this.note_text.textContent = text;
        this.note.dataset.tone = error ? "bad" : "";
        this.note.hidden = false;
        this.action = action?.run ?? null;
        this.note_action.hidden = !action;
        this.note_action.textContent = action?.label ?? "";
    }

    clear_note(): void {
        this.note.hidden = true;
        this.note_text.textContent = "";
        this.note_action.hidden = true;
        this.action = null;
    }

    // Whether the note offers its action: where the keyboard goes after a removal.
    get note_action_button(): HTMLButtonElement | null {
        return this.note.hidden || this.note_action.hidden ? null : this.note_action;
    }

    // Short messages about what just happened (never per-percent progress, which would be noise).
    say(text: string): void {
        this.announce.textContent = text;
    }
}

// The status line between batches: what Start would do.
export function idle_text(list: FileList, engine_missing: boolean, check_readable: boolean): string {
    let convert = 0;
    let rename = 0;
    let keep = 0;
    let suspect = 0;
    for (const row of list.all()) {
        if (row.state === "done" || under_watch(row)) continue;
        if (row.keeps_name) ++keep;
        else if (row.rename) ++rename;
        else {
            ++convert;
            if (row.suspect && check_readable) ++suspect;
        }
    }
    const kept = keep ? `${plural(keep, "MP3 is", "MP3s are")} already named right` : "";
    if (convert + rename === 0) {
        if (kept) return `Nothing to do: ${kept}.`;
        return list.size ? "Everything in the list is done." : "";
    }
    if (engine_missing) return "ffmpeg is needed first: see the message above.";
    const bits: string[] = [];
    if (convert) bits.push(`${num(convert)} to convert`);
    if (rename) bits.push(`${num(rename)} to rename`);
    let text = `Ready: ${join_words(bits)}.`;
    if (suspect) text += ` ${plural(suspect, "file", "files")} may be unreadable.`;
    if (kept) text += ` ${kept[0].toUpperCase()}${kept.slice(1)}.`;
    return text;
}

// The status line during a batch: which file of how many ("3 of 20", or "3–4 of 20" with two under way),
// how far the whole batch is, how long it has taken and, once that can be told, how long it will still
// take.
export function progress_text(
    finished: number,
    failed: number,
    total: number,
    current: readonly Row[],
    percent: number,
    elapsed_s: number,
    fraction: number,
): string {
    const parts: string[] = [];
    if (current.length) {
        const first = Math.min(total, finished + 1);
        const last = Math.min(total, finished + current.length);
        const of = `${num(first)}${last > first ? `\u2013${num(last)}` : ""} of ${num(total)}`;
        parts.push(current.every((r) => r.rename) ? `Renaming ${of}` : `Converting ${of}`);
    } else {
        parts.push(`${num(finished)} of ${num(total)} finished`);
    }
    parts.push(`${percent}% overall`);
    if (failed > 0) parts.push(`${num(failed)} failed`);
    parts.push(`${clock(elapsed_s)} elapsed`);
    if (fraction >= 0.01 && fraction < 1 && elapsed_s >= 2) {
        parts.push(`about ${clock(Math.ceil((elapsed_s * (1 - fraction)) / fraction))} left`);
    }
    return parts.join(" \u00b7 ");
}
