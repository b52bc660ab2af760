// The names the user gave files, kept by each file's identity (device, number, size and modification time,
// as the program lists it) for as long as the page lives: a file that leaves the list and comes again, by
// the same path or another (its folder dropped again, or renamed meanwhile), gets its name back. A file
// written since has another identity: it is another file, and gets the rules' name.

import type { NameParts } from "../host/types";
import { is_edited, same_labels, type NameEdit } from "./edits";

export class KeptEdits {
    private readonly by_file = new Map<string, NameEdit>();

    // The edit a file has now (null: the rules' name, nothing to keep). Files without an identity (an
    // entry the program could not read) are never kept.
    keep(identity: string | null | undefined, edit: NameEdit | null): void {
        if (typeof identity !== "string" || identity === "") return;
        if (is_edited(edit)) this.by_file.set(identity, edit!);
        else this.by_file.delete(identity);
    }

    // The edit kept for the file, over the rules' `parts` it is listed with now (what they give already
    // is no edit); null when none was kept.
    recall(identity: string | null | undefined, parts: NameParts): NameEdit | null {
        if (typeof identity !== "string" || identity === "") return null;
        const kept = this.by_file.get(identity);
        return kept ? over(parts, kept) : null;
    }
}

function over(parts: NameParts, edit: NameEdit): NameEdit | null {
    const labels = edit.labels;
    const out: NameEdit = {
        artist: edit.artist === parts.artist && !parts.artistMissing ? "" : edit.artist,
        title: edit.title === parts.title && !parts.titleMissing ? "" : edit.title,
        labels: labels !== null && same_labels(labels, parts.tags) ? null : labels,
    };
    return is_edited(out) ? out : null;
}
