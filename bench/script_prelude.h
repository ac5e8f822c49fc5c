/* Lets a C compiler build the rewrite script exactly as it stands, so its
   speed can be set beside the code our own compiler makes from the same text.
   Compiled as C89 (implicit int, K&R parameters) for i386, where an int holds
   a pointer. SCRIPT_NS prefixes every script function, so several builds of
   the script live in one program. */

#ifndef SCRIPT_NS
#error "define SCRIPT_NS, the prefix of this build's script functions"
#endif

#define SCRIPT_CAT2(a, b) a##b
#define SCRIPT_CAT(a, b) SCRIPT_CAT2(a, b)
#define SCRIPT_FN(name) SCRIPT_CAT(SCRIPT_NS, name)

/* The builtins, called through the very routines the compiled script calls. */
int rt_malloc(int n);
int rt_free(int p);
int rt_stristr(int h, int s);
int rt_jstrnchr(int p, int c, int n);
int rt_iskanji1(int c);
int rt_strncmp(int a, int b, int n);
int rt_strnicmp(int a, int b, int n);
int rt_isspace(int c);
int rt_isalpha(int c);
int rt_isalnum(int c);
int rt_jstrncspn(int p, int set, int n);
int rt_memcpy(int d, int s, int n);

#define malloc rt_malloc
#define calloc rt_malloc
#define free rt_free
#define stristr rt_stristr
#define jstrnchr rt_jstrnchr
#define iskanji1 rt_iskanji1
#define strncmp rt_strncmp
#define strnicmp rt_strnicmp
#define isspace rt_isspace
#define isalpha rt_isalpha
#define isalnum rt_isalnum
#define jstrncspn rt_jstrncspn
#define memcpy rt_memcpy

/* The kernel32 functions the script names, with their own conventions. */
__declspec(dllimport) int __stdcall lstrcpyA(int d, int s);
__declspec(dllimport) int __stdcall lstrlenA(int s);
__declspec(dllimport) int __stdcall lstrcmpiA(int a, int b);
#define lstrcpy(d, s) lstrcpyA((d), (int)(s))
#define lstrlen(s) lstrlenA((int)(s))
#define lstrcmpi(a, b) lstrcmpiA((a), (int)(b))

#define Destroy SCRIPT_FN(Destroy)
#define ModifyJapText SCRIPT_FN(ModifyJapText)
#define mod_CSV SCRIPT_FN(mod_CSV)
#define mod_CSV2 SCRIPT_FN(mod_CSV2)
#define mod_CSV3 SCRIPT_FN(mod_CSV3)
#define mod_txt_isidc SCRIPT_FN(mod_txt_isidc)
#define mod_txt_next SCRIPT_FN(mod_txt_next)
#define mod_txt_block SCRIPT_FN(mod_txt_block)
#define mod_Text SCRIPT_FN(mod_Text)
#define IsModTextFile SCRIPT_FN(IsModTextFile)

int Destroy();
int ModifyJapText();
int mod_CSV();
int mod_CSV2();
int mod_CSV3();
int mod_txt_isidc();
int mod_txt_next();
int mod_txt_block();
int mod_Text();
int IsModTextFile();
