"""User-side Python packages that the desktop program loads."""
