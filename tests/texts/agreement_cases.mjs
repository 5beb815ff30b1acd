// Lookups that both sides must answer byte for byte alike, over the catalogues in fixtures/
// (English with the variants and plural texts, German with some of them, French and Japanese
// with one plural text, Brazilian Portuguese with its "_many" form; none for es, it, en-XA).
// Numbers and plural categories come from CLDR through each side's ICU. Left out: Italian
// four-digit numbers, whose grouping CLDR changed (ICU 72 and Qt 6.4's engine "1.234", node's
// newer ICU "1234").
export const cases = [
    // The chosen language before English, and within each the macOS variant first.
    {name: 'de text', tag: 'de', key: 'start.heading'},
    {name: 'de lacks it: English', tag: 'de', key: 'only.english'},
    {name: 'en on macOS: the variant', tag: 'en', key: 'info.saving', onMac: true},
    {name: 'en elsewhere: the plain key', tag: 'en', key: 'info.saving'},
    {name: "de on macOS: its own plain key beats English's variant", tag: 'de', key: 'info.saving',
     onMac: true},
    {name: 'no catalogue (es): English', tag: 'es', key: 'start.heading', onMac: true},
    {name: 'ja has only the variant, elsewhere: English', tag: 'ja', key: 'status.unreached',
     args: {address: '192.168.1.23', port: {unformatted: 53124}}},
    {name: 'ja has only the variant, on macOS: Japanese', tag: 'ja', key: 'status.unreached',
     onMac: true, args: {address: '192.168.1.23', port: {unformatted: 53124}}},
    // Plural forms by each language's counts.
    ...[0, 1, 2, 21, 1234, 1000000].flatMap((count) =>
        ['en', 'de', 'fr', 'es', 'pt-BR', 'ja', 'en-XA'].map((tag) =>
            ({name: `${tag} ${count} photos`, tag, key: 'photos.count', count}))),
    {name: 'it 12345 photos', tag: 'it', key: 'photos.count', count: 12345},
    {name: 'de -5 photos', tag: 'de', key: 'photos.count', count: -5},
    // English lends a plural text with its own form; the number stays the language's.
    {name: 'ja 1 copied: English one', tag: 'ja', key: 'copied', count: 1},
    {name: 'fr 0 copied: English other', tag: 'fr', key: 'copied', count: 0},
    {name: 'fr 1000000 sending', tag: 'fr', key: 'status.sending', count: 1000000,
     args: {received: 999999}},
    // The macOS variant's "_other" before the plain key's own form.
    {name: 'de 1 copied on macOS', tag: 'de', key: 'copied', count: 1, onMac: true},
    {name: 'de 1 copied elsewhere', tag: 'de', key: 'copied', count: 1},
    {name: 'en 1 copied on macOS', tag: 'en', key: 'copied', count: 1, onMac: true},
    {name: 'ja 1 copied on macOS', tag: 'ja', key: 'copied', count: 1, onMac: true},
    // Placeholders.
    {name: 'unformatted port, quantity address', tag: 'de', key: 'status.unreached',
     args: {address: 1234, port: {unformatted: 8080}}},
    {name: 'a placeholder not filled stays', tag: 'en', key: 'status.unreached',
     args: {address: '10.0.0.2'}},
    {name: 'what is put in is not read again', tag: 'en', key: 'status.unreached',
     args: {address: '{{port}}', port: '{{address}}'}},
    {name: 'braces that are no placeholders', tag: 'de', key: 'braces', count: 1000},
    {name: 'braces without a count', tag: 'de', key: 'braces'},
    {name: 'quotes and names twice', tag: 'de', key: 'quotes', count: 3, args: {name: 'Émilie'}},
    {name: 'count given as an argument wins', tag: 'en', key: 'photos.count', count: 3,
     args: {count: 'three'}},
    {name: 'a year is not a quantity', tag: 'de', key: 'year', args: {year: {unformatted: 2025}}},
    {name: 'a year as a quantity', tag: 'de', key: 'year', args: {year: 2025}},
    // Keys found nowhere.
    {name: 'no such key', tag: 'de', key: 'no.such.key'},
    {name: 'a plural text without a count', tag: 'de', key: 'photos.count'},
    {name: 'a plain text with a count', tag: 'de', key: 'start.heading', count: 2},
    {name: 'a variant asked for by its name', tag: 'en', key: 'info.saving.mac'},
];
