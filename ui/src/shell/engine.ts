// ffmpeg's status as the program reports it (a quiet line when found, a banner with the whole message
// when not, its command to install ffmpeg on a line of its own with a button that copies it), and the
// note shown when no program answers at all.

import { call } from "../host/bridge";
import type { Bridge, EngineStatus } from "../host/types";
import { $ } from "./dom";
import { install_command } from "./words";

const NO_HOST_NOTE_MS = 4000;
const COPIED_MS = 2000;

export class Engine {
    private status: EngineStatus | null = null; // null until the program first answers

    constructor(
        private readonly bridge: Promise<Bridge>,
        private readonly changed: () => void,
    ) {
        $("engine-retry").addEventListener("click", () => this.check());
        $("engine-copy").addEventListener("click", () => void this.copy());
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
            const [message, command] = install_command(this.status.error);
            $("engine-error").textContent = message;
            $("engine-command").textContent = command;
            $("engine-install").hidden = command === "";
            banner.hidden = false;
        }
        this.changed();
    }

    // Copies the install command: by the clipboard's own call where the page may use it, else as a
    // selection copied the old way; where neither works the command stays selected for Ctrl+C.
    private async copy(): Promise<void> {
        const code = $("engine-command");
        const button = $("engine-copy");
        const command = code.textContent ?? "";
        let copied = false;
        try {
            await navigator.clipboard.writeText(command);
            copied = true;
        } catch {
            const range = document.createRange();
            range.selectNodeContents(code);
            const selection = getSelection();
            selection?.removeAllRanges();
            selection?.addRange(range);
            try {
                copied = document.execCommand("copy");
            } catch {
                copied = false;
            }
        }
        button.textContent = copied ? "Copied" : "Press Ctrl+C";
        window.setTimeout(() => (button.textContent = "Copy"), COPIED_MS);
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
