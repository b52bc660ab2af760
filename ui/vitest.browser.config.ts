// The page in a real browser: Debian's chromium driven by playwright-core, one file after another.
import { defineConfig } from "vitest/config";

export default defineConfig({
    test: {
        include: ["tests/browser/**/*.test.ts"],
        environment: "node",
        fileParallelism: false,
        testTimeout: 60_000,
        hookTimeout: 60_000,
    },
});
