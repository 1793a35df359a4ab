// A real 8 s network cut of the shopper's side.
import { cutCase } from '../lib.mjs';

cutCase('shopper', 8);
