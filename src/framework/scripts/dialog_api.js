// Placeholder until the page API lands.
