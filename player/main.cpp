// Entry point of quarvel123; the real driver replaces this.
int main() { return 0; }
