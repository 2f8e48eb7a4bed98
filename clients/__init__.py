"""Client-side programs of lumra."""
