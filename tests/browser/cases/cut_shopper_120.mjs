// A real 120 s network cut of the shopper's side.
import {
  cutCase
} from '../lib.mjs';

cutCase('shopper', 120);
