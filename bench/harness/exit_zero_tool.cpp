// Stands in for the firewall tool where only the cost of starting and
// waiting for a child should count: it does nothing and succeeds.
int main() { return 0; }
