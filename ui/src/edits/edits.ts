// The user's own name for a file: artist, title and revision labels typed in place of what the naming
// rules gave, and "next revision". Pure functions. The program cleans every value again (it never trusts
// the page with file names); the page cleans the same way so that what it shows is what the program makes.

import type { NameParts } from "../host/types";
import { clean } from "../naming/rules";

// What the user gave; "" (or null labels) leaves that part as the rules say. An empty list of labels is
// "no labels at all".
export interface NameEdit {
    artist: string;
    title: string;
    labels: string[] | null;
}

export const NO_EDIT: NameEdit = { artist: "", title: "", labels: null };

// One typed value as the program cleans it: the rules' cleaning of a value read from a name, and no
// leading dots (a result never becomes a hidden file).
export function clean_edit(text: string): string {
    let cleaned = clean(text);
    while (cleaned.startsWith(".")) {
        const rest = cleaned.replace(/^\.+/, "");
        if (rest === "") return "";
        cleaned = clean(rest);
    }
    return cleaned;
}

// The edit with every value cleaned; labels that clean to nothing are dropped.
export function cleaned(edit: NameEdit): NameEdit {
    return {
        artist: clean_edit(edit.artist),
        title: clean_edit(edit.title),
        labels: edit.labels === null ? null : edit.labels.map(clean_edit).filter((l) => l !== ""),
    };
}

export function is_edited(edit: NameEdit | null): boolean {
    return edit !== null && (edit.artist !== "" || edit.title !== "" || edit.labels !== null);
}

// The rules' parts with the (cleaned) edit applied.
export function edited_parts(parts: NameParts, edit: NameEdit | null): NameParts {
    if (!is_edited(edit)) return parts;
    const e = edit!;
    const out: NameParts = { ...parts };
    if (e.artist) {
        out.artist = e.artist;
        out.artistMissing = false;
    }
    if (e.title) {
        out.title = e.title;
        out.titleMissing = false;
    }
    if (e.labels !== null) out.tags = e.labels;
    return out;
}

// The edit that gives `draft` (the three fields as typed) over the rules' `parts`: a field equal to the
// rules' value is no edit. Null when nothing differs.
export function edit_of(parts: NameParts, draft: { artist: string; title: string; labels: string }): NameEdit | null {
    const artist = clean_edit(draft.artist);
    const title = clean_edit(draft.title);
    const labels = cleaned({ ...NO_EDIT, labels: parse_labels(draft.labels) }).labels!;
    const edit: NameEdit = {
        artist: artist === parts.artist ? "" : artist,
        title: title === (parts.titleMissing ? "" : parts.title) ? "" : title,
        labels: same_labels(labels, parts.tags) ? null : labels,
    };
    return is_edited(edit) ? edit : null;
}

export const same_labels = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

// The two edits give the same name over any parts.
export function same_edit(a: NameEdit | null, b: NameEdit | null): boolean {
    if (!is_edited(a) || !is_edited(b)) return is_edited(a) === is_edited(b);
    const la = a!.labels;
    const lb = b!.labels;
    const labels = la === null || lb === null ? la === lb : same_labels(la, lb);
    return a!.artist === b!.artist && a!.title === b!.title && labels;
}

// The labels typed in one field, "demo1—mix2", "demo1, mix 2" or "demo1 mix2": split at dashes, commas
// and spaces, a number standing alone joined to the word before it.
export function parse_labels(text: string): string[] {
    const out: string[] = [];
    for (const token of text.split(/[\s,\u2014\u2013]+/u)) {
        if (token === "") continue;
        if (/^\d+$/.test(token) && out.length > 0 && !/\d$/.test(out[out.length - 1])) out[out.length - 1] += token;
        else out.push(token);
    }
    return out;
}

// The labels as the field shows them, and as they read in the name.
export const labels_text = (labels: readonly string[]) => labels.join("\u2014");

// The revision kinds a file without a label may start with, in the rules' order.
export const FIRST_REVISIONS = ["demo", "mix", "master"] as const;
export type RevisionWord = (typeof FIRST_REVISIONS)[number];

// The labels of the next revision: the last label's number one higher, as wide as it was written (mix2 →
// mix3, mix09 → mix10, master99 → master100). Null when there is no label with a number to go on from:
// the user picks a kind, and gets its first (with_first).
export function next_revision(labels: readonly string[]): string[] | null {
    if (labels.length === 0) return null;
    const last = labels[labels.length - 1];
    const m = /^(.*?)(\d+)$/u.exec(last);
    if (!m) return null;
    const next = String(BigInt(m[2]) + 1n).padStart(m[2].length, "0");
    return [...labels.slice(0, -1), m[1] + next];
}

// The labels with a first revision of `kind` (mix → mix1) after them.
export const with_first = (labels: readonly string[], kind: RevisionWord) => [...labels, `${kind}1`];
