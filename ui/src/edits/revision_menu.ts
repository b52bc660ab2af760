// The choice of a first revision, for a file whose name has no revision label to go on from: demo1, mix1
// or master1, in a small menu beside what asked for it. Arrow keys move, Enter picks, Escape (or a click
// elsewhere) picks nothing; the focus goes back where it was.

import { $ } from "../shell/dom";
import { FIRST_REVISIONS, type RevisionWord } from "./edits";

export class RevisionMenu {
    private readonly menu = $("revision-menu");
    private readonly items = Array.from(this.menu.querySelectorAll<HTMLButtonElement>("[role=menuitem]"));
    private settle: ((kind: RevisionWord | null) => void) | null = null;
    private back: HTMLElement | null = null;

    constructor() {
        this.items.forEach((item, i) => {
            item.addEventListener("click", () => this.close(FIRST_REVISIONS[i]));
        });
        this.menu.addEventListener("keydown", (e) => {
            const at = this.items.indexOf(document.activeElement as HTMLButtonElement);
            const go = (i: number) => this.items[(i + this.items.length) % this.items.length].focus();
            if (e.key === "ArrowDown") go(at + 1);
            else if (e.key === "ArrowUp") go(at - 1);
            else if (e.key === "Home") go(0);
            else if (e.key === "End") go(this.items.length - 1);
            else if (e.key === "Escape" || e.key === "Tab") this.close(null);
            else return;
            e.preventDefault();
            e.stopPropagation();
        });
        this.menu.addEventListener("focusout", (e) => {
            if (!this.menu.contains(e.relatedTarget as Node | null)) this.close(null, false);
        });
    }

    get open(): boolean {
        return !this.menu.hidden;
    }

    // Shows the menu below `anchor` (a row or a button) and answers the kind picked, or null.
    choose(anchor: Element): Promise<RevisionWord | null> {
        this.close(null);
        this.back = document.activeElement as HTMLElement | null;
        const r = anchor.getBoundingClientRect();
        this.menu.hidden = false;
        const w = this.menu.offsetWidth;
        const h = this.menu.offsetHeight;
        const left = Math.max(8, Math.min(r.right - w, window.innerWidth - w - 8));
        const below = r.bottom + 4 + h <= window.innerHeight - 8;
        this.menu.style.left = `${left}px`;
        this.menu.style.top = `${below ? r.bottom + 4 : Math.max(8, r.top - h - 4)}px`;
        this.items[1].focus(); // mix: the kind most files are sent as
        return new Promise((resolve) => (this.settle = resolve));
    }

    private close(kind: RevisionWord | null, refocus = true): void {
        if (this.menu.hidden) return;
        this.menu.hidden = true;
        const settle = this.settle;
        this.settle = null;
        if (refocus && this.back?.isConnected) this.back.focus();
        settle?.(kind);
    }
}
