// The program handlers (placeholder until they land).
