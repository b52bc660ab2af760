// The line under a row's names that offers its suggested name and why ("Suggested: Nightjar—Glass Harbour
// (master1) — the title tag, 12 files of this folder by Nightjar"), with "Accept" for the pointer; the
// keyboard's is the row's own key, S. One element, made once per row element and drawn with the row.

import { format_name } from "../naming/suggestions";
import { offers_suggestion, type Row } from "./rows";

export const ACCEPT_KEY = "s";
const ACCEPT_TIP = "Accept the suggested name (S); Ctrl+Z takes it back";

export function new_suggestion_line(): HTMLElement {
    const line = document.createElement("div");
    line.className = "suggestion";
    line.hidden = true;
    const text = document.createElement("span");
    text.className = "suggestion-text";
    const accept = document.createElement("span");
    accept.className = "accept-suggestion";
    accept.textContent = "Accept";
    accept.setAttribute("aria-hidden", "true");
    accept.dataset.tip = ACCEPT_TIP;
    line.append(text, accept);
    return line;
}

// The words of the row's suggestion, or "" when it offers none.
export function suggestion_words(row: Row): string {
    if (!offers_suggestion(row)) return "";
    const s = row.suggestion!;
    return `Suggested: ${format_name(s.parts)} \u2014 ${s.reasons.map((r) => r.text).join(", ")}`;
}

export function paint_suggestion_line(line: HTMLElement, row: Row): void {
    const words = suggestion_words(row);
    line.hidden = words === "";
    const text = line.firstElementChild as HTMLElement;
    if (text.textContent !== words) text.textContent = words;
    text.dataset.tip = words;
}
