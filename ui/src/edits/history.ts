// Undo and redo of the list's edits (rows removed, the list cleared, names edited, artists typed, next
// revisions): Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y), and the Undo button of the note after a removal. Each
// step knows how to take itself back and do itself again; a new step forgets what was undone.

export interface Step {
    undo(): void;
    redo(): void;
    readonly what: string; // for the note and for screen readers: "3 files removed"
}

const KEPT = 200; // steps remembered

export class History {
    private readonly done: Step[] = [];
    private readonly undone: Step[] = [];

    record(step: Step): void {
        this.done.push(step);
        if (this.done.length > KEPT) this.done.shift();
        this.undone.length = 0;
    }

    get can_undo(): boolean {
        return this.done.length > 0;
    }

    get can_redo(): boolean {
        return this.undone.length > 0;
    }

    // The step taken back, or null when there is none.
    undo(): Step | null {
        const step = this.done.pop();
        if (!step) return null;
        step.undo();
        this.undone.push(step);
        return step;
    }

    redo(): Step | null {
        const step = this.undone.pop();
        if (!step) return null;
        step.redo();
        this.done.push(step);
        return step;
    }

    // The last step, when it is still the last (the note's Undo button undoes only its own step).
    is_last(step: Step): boolean {
        return this.done[this.done.length - 1] === step;
    }

    forget(): void {
        this.done.length = 0;
        this.undone.length = 0;
    }
}
