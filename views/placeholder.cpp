// Replaced once the views land.
