// Stand-in for the system's name strings (release, version, distribution
// package version) until the core services that own them are built.
extern "C" {
extern const char uts_release[] = "0.1.0-ovrin";
extern const char uts_version[] = "#1 Ovrin";
extern const char uts_package_version[] = "";
}
