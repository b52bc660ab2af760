// The status line under the list, the note for failures and hints, and the announcements for screen
// readers. All of it is written as text, never as markup.

import { $ } from "./dom";
import type { FileList, Row } from "./list";
import { join_words, num } from "./words";

export type Tone = "" | "good" | "bad";

export class Status {
    sticky = false; // the last batch's outcome stays on show until the list changes
    private readonly line = $("status");
    private readonly note = $("note");
    private readonly announce = $("announce");

    set(text: string, tone: Tone = ""): void {
        this.line.textContent = text;
        this.line.dataset.tone = tone;
    }

    show_note(text: string, error: boolean): void {
        this.note.textContent = text;
        this.note.dataset.tone = error ? "bad" : "";
        this.note.hidden = false;
    }

    clear_note(): void {
        this.note.hidden = true;
        this.note.textContent = "";
    }

    // Short messages about what just happened (never per-percent progress, which would be noise).
    say(text: string): void {
        this.announce.textContent = text;
    }
}

// The status line between batches: what Start would do.
export function idle_text(list: FileList, engine_missing: boolean): string {
    let convert = 0;
    let rename = 0;
    for (const row of list.all()) {
        if (row.state === "done") continue;
        if (row.rename) ++rename;
        else ++convert;
    }
    if (convert + rename === 0) return list.size ? "Everything in the list is done." : "";
    if (engine_missing) return "ffmpeg is needed first: see the message above.";
    const bits: string[] = [];
    if (convert) bits.push(`${num(convert)} to convert`);
    if (rename) bits.push(`${num(rename)} to rename`);
    return `Ready: ${join_words(bits)}.`;
}

// The status line during a batch: which file of how many, and its percent.
export function progress_text(
    finished: number,
    failed: number,
    total: number,
    current: Row | null,
    percent: number,
): string {
    const parts: string[] = [];
    if (current) {
        const of = `${num(Math.min(total, finished + 1))} of ${num(total)}`;
        parts.push(current.rename ? `Renaming ${of}` : `Converting ${of} \u00b7 ${percent}%`);
    } else {
        parts.push(`${num(finished)} of ${num(total)} finished`);
    }
    if (failed > 0) parts.push(`${num(failed)} failed`);
    return parts.join(" \u00b7 ");
}
