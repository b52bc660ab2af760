// ffmpeg's status as the program reports it (a quiet line when found, a banner with the whole message
// when not), and the note shown when no program answers at all.

import { call } from "./bridge";
import { $ } from "./dom";
import type { Bridge, EngineStatus } from "./types";

const NO_HOST_NOTE_MS = 4000;

export class Engine {
    private status: EngineStatus | null = null; // null until the program first answers

    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly changed: () => void,
    ) {
        $("engine-retry").addEventListener("click", () => this.check());
    }

    // Known to be unusable. While the first answer is awaited nothing is held back.
    get missing(): boolean {
        return this.status !== null && !this.status.ok;
    }

    // Known to be usable.
    get ok(): boolean {
        return this.status !== null && this.status.ok;
    }

    async check(): Promise<void> {
        const banner = $("engine-banner");
        const quiet = $("engine-status");
        try {
            const status = await call(this.bridge, "engine");
            this.status =
                status && status.ok === true
                    ? { ok: true, path: String(status.path ?? "") }
                    : { ok: false, error: String((status as { error?: unknown })?.error ?? "ffmpeg status unknown") };
        } catch (e) {
            this.status = { ok: false, error: (e as Error).message };
        }
        if (this.status.ok) {
            banner.hidden = true;
            quiet.hidden = false;
            $("engine-path").textContent = this.status.path;
            quiet.dataset.tip = `ffmpeg: ${this.status.path}`;
        } else {
            quiet.hidden = true;
            $("engine-error").textContent = this.status.error;
            banner.hidden = false;
        }
        this.changed();
    }
}

// Opened as a plain file in a browser there is no program behind the page: say so rather than wait.
export function warn_without_host(bridge: Promise<Bridge>): void {
    let connected = false;
    bridge.then(() => {
        connected = true;
        $("no-host").hidden = true;
    });
    setTimeout(() => {
        if (!connected) $("no-host").hidden = false;
    }, NO_HOST_NOTE_MS);
}
