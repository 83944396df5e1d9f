// The headless backend (placeholder until it lands).
