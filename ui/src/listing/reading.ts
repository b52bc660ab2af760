// The listings the program reads while the page watches (App.listingStarted, listingRows, listingDone):
// how far each has come, and the page's words for them. Pure: no document, no bridge.

import type { ListingOutcome } from "../host/types";
import { num, plural } from "../shell/words";

export type Source = "drop" | "pick";

export interface Reading {
    readonly id: number;
    source: Source;
    read: number; // files read so far
    total: number | null; // files to read; null until the program has walked the folders
    added: number; // rows the page added
    skipped: number; // paths already in the list
    kept: number; // rows that got back the names the user gave them before
}

export class Readings {
    private readonly open = new Map<number, Reading>();
    // Listings already over: a pick's answer naming one may come after its last row and its end.
    private readonly ended = new Set<number>();

    get active(): boolean {
        return this.open.size > 0;
    }

    ids(): number[] {
        return [...this.open.keys()];
    }

    // The listing `id` as under way, made when first heard of (its rows may come before the answer that
    // names it); undefined when it is over already.
    begin(id: number, source: Source = "pick"): Reading | undefined {
        if (this.ended.has(id)) return undefined;
        let r = this.open.get(id);
        if (!r) {
            r = { id, source, read: 0, total: null, added: 0, skipped: 0, kept: 0 };
            this.open.set(id, r);
        }
        return r;
    }

    // The listing is over: its record, also for one never heard of before.
    end(id: number): Reading {
        const r = this.begin(id) ?? { id, source: "pick", read: 0, total: null, added: 0, skipped: 0, kept: 0 };
        this.open.delete(id);
        this.ended.add(id);
        return r;
    }

    // "Reading 37 of 2,000…" over every listing under way whose files are counted, "Reading files…"
    // before any is.
    text(): string {
        let read = 0;
        let total = 0;
        let counted = false;
        for (const r of this.open.values()) {
            if (r.total === null) continue;
            counted = true;
            read += r.read;
            total += r.total;
        }
        return counted ? `Reading ${num(read)} of ${num(total)}\u2026` : "Reading files\u2026";
    }
}

// What the page says once files were added: a note to show (null: clear it; undefined: leave it as it
// is), whether the note tells a failure, and what screen readers hear.
export interface AddedWords {
    note: string | null | undefined;
    error: boolean;
    say: string;
}

// After a listing: `added` rows, `skipped` paths already listed, `kept` rows that got back the names the
// user gave them; `outcome` for a listing the page watched (none for one that came whole).
export function added_words(added: number, skipped: number, dropped: boolean, outcome?: ListingOutcome, kept = 0): AddedWords {
    const files = plural(added, "file", "files");
    const skipped_text = skipped
        ? `${plural(skipped, "file", "files")} already in the list ${skipped === 1 ? "was" : "were"} skipped.`
        : "";
    const kept_text = kept ? `${plural(kept, "file keeps the name", "files keep the names")} you gave ${kept === 1 ? "it" : "them"}.` : "";
    const also = (text: string) => [text, skipped_text, kept_text].filter((t) => t !== "").join(" ");
    if (outcome?.error) {
        const note = `Could not read every file: ${outcome.error}${added ? ` (${files} added)` : ""}`;
        return { note, error: true, say: note };
    }
    if (outcome?.stopped) {
        const note = also(`Stopped reading: ${files} added.`);
        return { note, error: false, say: note };
    }
    if (added === 0 && skipped === 0) {
        return dropped
            ? { note: "No audio files in what was dropped.", error: false, say: "" }
            : { note: undefined, error: false, say: "" };
    }
    if (skipped > 0 || kept > 0) return { note: also(""), error: false, say: also(`${files} added.`) };
    return { note: null, error: false, say: `${files} added.` };
}
