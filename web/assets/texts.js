// The page's texts in the user's language, by the same rules as the native side's Catalogue
// (src/app/texts/catalogue.h): a key the chosen language lacks is taken from English; on macOS
// a key's ".mac" variant wins; a count picks its plural form ("_one", "_few", ...) by
// Intl.PluralRules, then "_other"; {{name}} placeholders are filled by name, numbers by
// Intl.NumberFormat unless wrapped in unformatted(), and a placeholder left unfilled stays
// visible. The catalogues are translations/<tag>.json, handed over as plain objects.

/**
 * A catalogue: key -> text (i18next JSON v4, translations/<tag>.json).
 * @typedef {Record<string, string>} Catalogue
 * What fills placeholders: text as it is, numbers the language's way, unformatted() numbers
 * digit for digit.
 * @typedef {Record<string, string | number | Unformatted>} Arguments
 */

const PLACEHOLDER = /\{\{([A-Za-z_][A-Za-z0-9_]*)\}\}/g;

class Unformatted {
    constructor(value) {
        this.value = value;
        Object.freeze(this);
    }
}

/** A number that is not a quantity (a port, an address, a year): put in as its plain digits. */
export function unformatted(value) {
    return new Unformatted(value);
}

function reportMissing(key) {
    console.error(`ZORV Helper: no text for the key "${key}"`);
}

// A catalogue of strings only; anything else is a mistake of whoever handed it over.
function textsOf(catalogue, name) {
    if (catalogue === null || typeof catalogue !== 'object' || Array.isArray(catalogue)) {
        throw new TypeError(`The texts for "${name}" are not a catalogue object.`);
    }
    for (const [key, text] of Object.entries(catalogue)) {
        if (typeof text !== 'string') {
            throw new TypeError(`The text of "${key}" for "${name}" is not a string.`);
        }
    }
    return catalogue;
}

/**
 * @param {{tag: string, catalogue: Catalogue, english: Catalogue, onMac?: boolean,
 *          onMissing?: (key: string) => void}} options
 *   tag: the chosen language (BCP 47, also the page's lang); catalogue: its texts; english:
 *   English's; onMissing: told of a key found nowhere (by default, the console).
 */
export function createTexts({tag, catalogue, english, onMac = false, onMissing = reportMissing}) {
    const own = textsOf(catalogue, tag);
    const fallback = textsOf(english, 'en');
    const ownRules = new Intl.PluralRules(tag);
    const englishRules = new Intl.PluralRules('en');
    const numbers = new Intl.NumberFormat(tag);
    const variants = onMac ? ['.mac', ''] : [''];

    // The macOS variant before the plain key, and within each the count's own form first.
    function findIn(texts, key, rules, count) {
        let suffixes = [''];
        if (count !== undefined) {
            const category = rules.select(count);
            suffixes = category === 'other' ? ['_other'] : [`_${category}`, '_other'];
        }
        for (const variant of variants) {
            for (const suffix of suffixes) {
                const name = key + variant + suffix;
                if (Object.hasOwn(texts, name)) return texts[name];
            }
        }
        return undefined;
    }

    function valueText(value) {
        if (value instanceof Unformatted) return String(value.value);
        if (typeof value === 'number' || typeof value === 'bigint') return numbers.format(value);
        return String(value);
    }

    function fill(text, args, count) {
        return text.replace(PLACEHOLDER, (whole, name) => {
            if (Object.hasOwn(args, name) && args[name] !== undefined) return valueText(args[name]);
            if (name === 'count' && count !== undefined) return numbers.format(count);
            return whole;
        });
    }

    function lookUp(key, args, count) {
        const text =
            findIn(own, key, ownRules, count) ?? findIn(fallback, key, englishRules, count);
        if (text === undefined) {
            onMissing(key);
            return key;
        }
        return fill(text, args, count);
    }

    return Object.freeze({
        tag,
        /** @param {string} key @param {Arguments} [args] */
        text: (key, args = {}) => lookUp(key, args, undefined),
        /** @param {string} key @param {number} count fills {{count}} @param {Arguments} [args] */
        plural: (key, count, args = {}) => lookUp(key, args, count),
        /** @param {number} quantity written the language's way */
        number: (quantity) => numbers.format(quantity),
    });
}
