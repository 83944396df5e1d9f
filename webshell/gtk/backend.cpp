// The GTK backend (placeholder until it lands).
