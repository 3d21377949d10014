// Validates a CycloneDX 1.6 JSON bill of materials against the schema
// that @cyclonedx/cyclonedx-library ships: node validate.mjs FILE
import { readFileSync } from 'node:fs'
import { Spec, Validation } from '@cyclonedx/cyclonedx-library'

const file = process.argv[2]
if (!file) {
  console.error('usage: node validate.mjs FILE')
  process.exit(2)
}
const validator = new Validation.JsonStrictValidator(Spec.Version.v1dot6)
const errors = await validator.validate(readFileSync(file, 'utf8'))
if (errors !== null) {
  console.error(`${file}: not valid CycloneDX 1.6:`, JSON.stringify(errors, null, 2))
  process.exit(1)
}
console.log(`${file}: valid CycloneDX 1.6`)
