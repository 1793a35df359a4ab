// A real 10 s network cut of the shopper's side.
import {
  cutCase
} from '../lib.mjs';

cutCase('shopper', 10);
