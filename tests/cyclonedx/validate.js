// Validates CycloneDX JSON documents against the official schema of the
// version each declares (specVersion), with the schemas and validator that
// the npm package @cyclonedx/cyclonedx-library ships: every error is printed
// with where it is in the document.
//
//   node validate.js FILE...     exit 0 when every file is valid
'use strict';
const fs = require('fs');
const { Validation, Spec } = require('@cyclonedx/cyclonedx-library');

async function validate(file) {
    const text = fs.readFileSync(file, 'utf8');
    const version = JSON.parse(text).specVersion;
    if (!Object.values(Spec.Version).includes(version)) {
        return [`${file}: specVersion "${version}" is not a CycloneDX version this validator knows`];
    }
    const errors = await new Validation.JsonStrictValidator(version).validate(text);
    return (errors || []).map(e => `${file}: ${e.instancePath || '/'} ${e.message}` +
                                   (e.params ? ` ${JSON.stringify(e.params)}` : ''));
}

(async () => {
    let failed = false;
    for (const file of process.argv.slice(2)) {
        const errors = await validate(file);
        for (const e of errors) console.error(e);
        if (errors.length) failed = true;
        else console.log(`${file}: valid CycloneDX ${JSON.parse(fs.readFileSync(file, 'utf8')).specVersion}`);
    }
    process.exit(failed ? 1 : 0);
})().catch(e => { console.error(String(e)); process.exit(2); });
