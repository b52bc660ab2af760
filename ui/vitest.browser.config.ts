// The page in a real browser: Debian's chromium driven by playwright-core, two files at once (the suite waits
// on the page more than it computes: on two cores, two at once take three quarters of the time).
import { defineConfig } from "vitest/config";

export default defineConfig({
    test: {
        include: ["tests/browser/**/*.test.ts"],
        environment: "node",
        fileParallelism: true,
        maxWorkers: 2,
        minWorkers: 1,
        testTimeout: 60_000,
        hookTimeout: 60_000,
    },
});
