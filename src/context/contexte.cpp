// The built-in context (placeholder until it lands).
